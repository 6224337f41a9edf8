/*
 * Presents one emulated Ethernet adapter. GetAdaptersInfo fills a single entry from the configured
 * listen address, the netmask of the host interface that carries it and a MAC kept in a file under
 * the device root. That file is made on first need and read back afterwards, so processes sharing
 * a root report the same MAC. NdsDeviceIoControl accepts a rebind of the same adapter name, which
 * is logged and changes no state here.
 */
#include "platform/net/adapter_info.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel/device_path.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/net/net_config.h"

namespace ce {

namespace {

constexpr char kAdapterName[] = "ENDS4ISA1";

// Fills mac only once all six fields have parsed, so a missing or malformed file leaves the
// caller's bytes alone.
bool ReadMac(const std::string& path, BYTE mac[6]) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  unsigned b[6];
  bool ok = std::fscanf(file, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6;
  std::fclose(file);
  for (int i = 0; ok && i < 6; ++i) mac[i] = static_cast<BYTE>(b[i]);
  return ok;
}

// The MAC address of this device root, made once: locally administered,
// unicast.
bool DeviceMac(BYTE mac[6]) {
  // Threads of one process would share the temporary name below, which varies only by process id;
  // the lock keeps them apart.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  host::NoInterruptScope noInterrupt;
  const std::string path = host::DeviceRoot() + "/mac-address";
  if (ReadMac(path, mac)) return true;
  BYTE fresh[6];
  if (getrandom(fresh, sizeof fresh, 0) != sizeof fresh) return false;
  // Clears the two lowest bits, then sets the second: 0xFF becomes 0xFE. A clear lowest bit means
  // unicast, a set second bit locally administered.
  fresh[0] = static_cast<BYTE>((fresh[0] & 0xFC) | 0x02);
  char text[32];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X\n", fresh[0], fresh[1], fresh[2], fresh[3],
                fresh[4], fresh[5]);
  const std::string temporary = path + ".tmp-" + std::to_string(getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The bytes reach the disk before the final name can point at them; a scratch root skips that
  // wait.
  bool written = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text)) &&
                 (host::IsScratchRoot() || ::fsync(fd) == 0);
  ::close(fd);
  // Unlike rename, link fails when the target exists, so it cannot replace a MAC another process
  // may already be using.
  if (written) (void)::link(temporary.c_str(), path.c_str());  // the first process to link wins
  ::unlink(temporary.c_str());
  // Reading back, rather than returning the fresh bytes, gives the loser of that race the winner's
  // address.
  return ReadMac(path, mac);
}

// Takes and returns host byte order. When the interface list cannot be read or no interface has
// the address, the result is a 24-bit mask.
std::uint32_t ListenMask(std::uint32_t listen) {
  if (host::IsLoopback(listen)) return 0xFF000000u;
  std::uint32_t mask = 0xFFFFFF00u;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return mask;
  for (ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET || e->ifa_netmask == nullptr) continue;
    if (ntohl(reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr.s_addr) != listen) continue;
    mask = ntohl(reinterpret_cast<sockaddr_in*>(e->ifa_netmask)->sin_addr.s_addr);
    break;
  }
  freeifaddrs(list);
  return mask;
}

// Sixteen bytes hold the longest form exactly: 15 characters and the NUL.
void Dotted(std::uint32_t hostOrder, char out[16]) {
  std::snprintf(out, 16, "%u.%u.%u.%u", hostOrder >> 24, (hostOrder >> 16) & 0xFF, (hostOrder >> 8) & 0xFF,
                hostOrder & 0xFF);
}

}  // namespace

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // Answered before the MAC is needed, so a size query creates no file.
  if (adapterInfo == nullptr || *size < sizeof(IP_ADAPTER_INFO)) {
    *size = sizeof(IP_ADAPTER_INFO);
    return ERROR_BUFFER_OVERFLOW;
  }
  BYTE mac[6];
  if (!DeviceMac(mac)) return ERROR_NOT_READY;
  const std::uint32_t listen = host::CurrentNetworkConfig().listenAddress;
  IP_ADAPTER_INFO& a = *adapterInfo;
  // Zeroing also leaves Next null, which ends the list after this entry.
  std::memset(&a, 0, sizeof a);
  a.ComboIndex = 1;
  std::strcpy(a.AdapterName, kAdapterName);
  std::strcpy(a.Description, "PLOVEN-600 Ethernet (emulated)");
  a.AddressLength = 6;
  std::memcpy(a.Address, mac, 6);
  a.Index = 1;
  a.Type = MIB_IF_TYPE_ETHERNET;
  Dotted(listen, a.IpAddressList.IpAddress.String);
  Dotted(ListenMask(listen), a.IpAddressList.IpMask.String);
  // Points into the caller's own buffer, so a copy of the structure still refers to the original.
  a.CurrentIpAddress = &a.IpAddressList;
  std::strcpy(a.GatewayList.IpAddress.String, "0.0.0.0");
  std::strcpy(a.GatewayList.IpMask.String, "0.0.0.0");
  std::strcpy(a.DhcpServer.IpAddress.String, "0.0.0.0");
  std::strcpy(a.DhcpServer.IpMask.String, "0.0.0.0");
  *size = sizeof(IP_ADAPTER_INFO);
  return ERROR_SUCCESS;
}

namespace host {

BOOL NdsDeviceIoControl(DWORD code, const void* in, DWORD inSize, void*, DWORD, DWORD* returned) {
  if (returned) *returned = 0;
  if (code != IOCTL_NDIS_REBIND_ADAPTER) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The name: wide units up to the first NUL, inside the buffer given.
  if (in == nullptr || inSize < sizeof(WCHAR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name;
  const auto* bytes = static_cast<const BYTE*>(in);
  // Units are built low byte first from single bytes, so the buffer needs no alignment. An odd
  // last byte is ignored: with 5 bytes, the units start at 0 and 2.
  for (DWORD i = 0; i + 1 < inSize; i += 2) {
    char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    name.push_back(unit);
  }
  if (!EqualNoCase(name, u"ENDS4ISA1")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  NKDbgPrintfW(u"NDS0: adapter %s rebound\r\n", name.c_str());
  return TRUE;
}

}  // namespace host

}  // namespace ce
