/*
 * Checks the adapter report and the network control device against temporary device roots. The
 * adapter test sets the listen address by hand, then asks for the adapter data in two calls, first
 * for the size and then for the content. The device tests send the rebind request twice over, once
 * straight to the handler and once through a handle opened by name after Winsock has started.
 */
#include "platform/net/adapter_info.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devmgr/devmgr.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/net/net_config.h"
#include "platform/net/winsock.h"

namespace {

using namespace ce;

// Returns a copy of the address bytes, so they outlive the local buffer that the adapter record
// sits in.
std::vector<BYTE> Mac() {
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
  std::vector<BYTE> buffer(size);
  auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  EXPECT_EQ(GetAdaptersInfo(info, &size), ERROR_SUCCESS);
  return std::vector<BYTE>(info->Address, info->Address + info->AddressLength);
}

TEST(AdapterInfo, OneAdapterWithTheListenAddressAndAStableMac) {
  ce::testing::TempDeviceRoot root;
  host::SetNetworkConfig({0x7F000001, 0});
  ULONG size = 0;
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, sizeof(IP_ADAPTER_INFO));
  std::vector<BYTE> buffer(size);
  auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  ASSERT_EQ(GetAdaptersInfo(info, &size), ERROR_SUCCESS);
  EXPECT_STREQ(info->AdapterName, "ENDS4ISA1");
  EXPECT_STREQ(info->IpAddressList.IpAddress.String, "127.0.0.1");
  EXPECT_EQ(info->Next, nullptr);
  ASSERT_EQ(info->AddressLength, 6u);
  // The low bit of the first byte marks multicast and the next one local administration, so 0x02
  // passes while 0x01 and 0x03 fail.
  EXPECT_EQ(info->Address[0] & 0x03, 0x02) << "locally administered, unicast";

  std::vector<BYTE> first = Mac();
  EXPECT_EQ(Mac(), first) << "the MAC stays the same for one device root";
  ce::testing::TempDeviceRoot other;
  EXPECT_NE(Mac(), first);
}

TEST(NdsDevice, RebindsOnlyTheDevicesAdapter) {
  ce::testing::TempDeviceRoot root;
  const char16_t name[] = u"ENDS4ISA1\0";  // double NUL: 22 bytes
  // Starts at a non-zero value so that the zero expected below shows the call wrote it.
  DWORD returned = 9;
  EXPECT_TRUE(host::NdsDeviceIoControl(IOCTL_NDIS_REBIND_ADAPTER, name, 22, nullptr, 0, &returned));
  EXPECT_EQ(returned, 0u);
  std::ifstream log(root.Path() + "/run/debug.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("ENDS4ISA1"), std::string::npos);

  const char16_t other[] = u"PPP1\0";
  // Four letters and two NULs of two bytes each make the 12 bytes.
  EXPECT_FALSE(host::NdsDeviceIoControl(IOCTL_NDIS_REBIND_ADAPTER, other, 12, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A name without its NUL inside the buffer is cut at the buffer's end.
  EXPECT_FALSE(host::NdsDeviceIoControl(IOCTL_NDIS_REBIND_ADAPTER, name, 8, nullptr, 0, &returned));
  EXPECT_FALSE(host::NdsDeviceIoControl(0x1234, name, 22, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(NdsDevice, IsOpenedThroughTheDeviceManagerOnceWinsockRuns) {
  ce::testing::TempDeviceRoot root;
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  HANDLE nds = CreateFileW(u"NDS0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(nds, INVALID_HANDLE_VALUE) << GetLastError();
  const char16_t name[] = u"ENDS4ISA1\0";
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(nds, IOCTL_NDIS_REBIND_ADAPTER, const_cast<char16_t*>(name), 22, nullptr, 0,
                              &returned, nullptr));
  EXPECT_TRUE(CloseHandle(nds));
  WSACleanup();
}

}  // namespace
