// IP Helper's adapter list and the "NDS0:" rebind of the emulated adapter.
#pragma once

#include "platform/base/ce_types.h"

namespace ce {

inline constexpr int MAX_ADAPTER_NAME_LENGTH = 256;
inline constexpr int MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
inline constexpr int MAX_ADAPTER_ADDRESS_LENGTH = 8;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr UINT MIB_IF_TYPE_ETHERNET = 6;

struct IP_ADDRESS_STRING {
  char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  LONG LeaseObtained;
  LONG LeaseExpires;
};

// The device's one Ethernet adapter "ENDS4ISA1": its address is the listen
// address, its MAC a locally administered address made once per device root
// (kept in DIR/mac-address). A buffer too small (or none) gives
// ERROR_BUFFER_OVERFLOW and the size needed.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size);

inline constexpr DWORD IOCTL_NDIS_REBIND_ADAPTER = 0x0017002E;

namespace host {
// The "NDS0:" device's control function; the device manager routes
// DeviceIoControl of an "NDS0:" handle here. IOCTL_NDIS_REBIND_ADAPTER takes
// the adapter name as a double-NUL-terminated wide string; rebinding
// "ENDS4ISA1" succeeds (the emulated adapter keeps the host address it
// listens on and notes the rebind in the debug log). Other adapters:
// FALSE, ERROR_INVALID_PARAMETER; other codes: FALSE, ERROR_NOT_SUPPORTED.
BOOL NdsDeviceIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);

// Adds "NDS0:" to the device manager of this process (done by WSAStartup,
// since the adapter is there whenever the network is); CreateFileW("NDS0:")
// then opens it and DeviceIoControl reaches NdsDeviceIoControl. True when
// the device is there.
bool RegisterNdsDevice();
}  // namespace host

}  // namespace ce
