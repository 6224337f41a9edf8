#include "device/registry_defaults.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "platform/base/text_codec.h"
#include "platform/registry/registry.h"

namespace device {
namespace {

constexpr ce::LONG kOk = static_cast<ce::LONG>(ce::ERROR_SUCCESS);

ce::LONG SetValue(ce::HKEY key, const RegistryDefault& d) {
  if (d.type == ce::REG_DWORD)
    return ce::RegSetValueExW(key, d.name.c_str(), 0, ce::REG_DWORD,
                              reinterpret_cast<const ce::BYTE*>(&d.number), sizeof d.number);
  std::u16string wide = ce::text::WideFromUtf8(d.text);
  return ce::RegSetValueExW(key, d.name.c_str(), 0, ce::REG_SZ,
                            reinterpret_cast<const ce::BYTE*>(wide.c_str()),
                            static_cast<ce::DWORD>((wide.size() + 1) * sizeof(char16_t)));
}

RegistryDefault Text(std::u16string key, std::u16string name, std::string text, Refresh refresh) {
  return {std::move(key), std::move(name), ce::REG_SZ, std::move(text), 0, refresh};
}

RegistryDefault Number(std::u16string key, std::u16string name, ce::DWORD number, Refresh refresh) {
  return {std::move(key), std::move(name), ce::REG_DWORD, {}, number, refresh};
}

}  // namespace

std::string NetmaskOf(const std::string& listenAddress) {
  in_addr wanted{};
  if (inet_pton(AF_INET, listenAddress.c_str(), &wanted) != 1) return {};
  std::string mask = "255.255.255.0";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return mask;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (address->sin_addr.s_addr != wanted.s_addr) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, text, sizeof text);
    mask = text;
    break;
  }
  freeifaddrs(list);
  // 127.0.0.0/8 is loopback whether or not an interface holds the address.
  if ((ntohl(wanted.s_addr) >> 24) == 127) mask = "255.0.0.0";
  return mask;
}

std::vector<RegistryDefault> RegistryDefaults(const std::string& listenAddress) {
  using R = Refresh;
  std::vector<RegistryDefault> d = {
      // The monitoring server that receives the start report (UDP 3834).
      Text(kDeviceSettingsKey, u"MonitorServer", "127.0.0.1", R::kWhenMissing),
      // The relay host serial data goes to until a host registers itself (TCP 3833).
      Text(kDeviceSettingsKey, u"RelayHost", "127.0.0.1", R::kWhenMissing),
      // The fixed default address of the adapter settings.
      Text(kDeviceSettingsKey, u"DefaultStaticAddress", "127.0.0.2", R::kWhenMissing),
      Text(kDeviceSettingsKey, u"ListenAddress", listenAddress, R::kEveryBoot),
      // The public key (64 hex digits, Ed25519) that a program image sent in
      // a job must be signed with. Empty: every image is refused until the
      // owner sets a key (ploven-sign-image set-key).
      Text(kDeviceSettingsKey, u"ProgramImageKey", "", R::kWhenMissing),
      // How long (ms) the raw print port waits for more of a transfer.
      Number(kDeviceSettingsKey, u"RawPortQuietLimitMs", 500, R::kWhenMissing),
      // The platform's web server: enabled, its root "/" on the flash's
      // pages until the spooler registers its roots.
      Number(u"Comm\\HTTPD", u"IsEnabled", 1, R::kWhenMissing),
      Text(u"Comm\\HTTPD\\VROOTS\\/", u"Default", "\\ResidentFlash\\WWW", R::kWhenMissing),
      Number(kAdapterKey, u"EnableDHCP", 1, R::kWhenMissing),
  };
  const std::string mask = NetmaskOf(listenAddress);
  if (!mask.empty()) {  // an IPv4 listen address: the adapter's lease
    d.push_back(Text(kAdapterKey, u"DhcpIPAddress", listenAddress, R::kEveryBoot));
    d.push_back(Text(kAdapterKey, u"DhcpSubnetMask", mask, R::kEveryBoot));
  }
  return d;
}

std::string StoredStaticAddress() {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kAdapterKey, 0, ce::KEY_READ, &key) != kOk) return {};
  ce::DWORD dhcp = 1, type = 0, size = sizeof dhcp;
  char16_t address[64] = {};
  ce::DWORD addressSize = sizeof address - sizeof(char16_t);
  const bool isStatic = ce::RegQueryValueExW(key, u"EnableDHCP", nullptr, &type,
                                             reinterpret_cast<ce::BYTE*>(&dhcp), &size) == kOk &&
                        type == ce::REG_DWORD && dhcp == 0;
  const bool hasAddress = ce::RegQueryValueExW(key, u"IpAddress", nullptr, &type,
                                               reinterpret_cast<ce::BYTE*>(address), &addressSize) == kOk &&
                          type == ce::REG_SZ;
  ce::RegCloseKey(key);
  if (!isStatic || !hasAddress) return {};
  return ce::text::Utf8FromWide(std::u16string(address, addressSize / sizeof(char16_t)).c_str());
}

bool WriteRegistryDefaults(const std::string& listenAddress, std::string* error) {
  const ce::host::RegistryBatch batch;  // one rewrite of the hive for all of them
  if (NetmaskOf(listenAddress).empty()) {
    // No IPv4 listen address: no lease, and none left from an earlier boot.
    ce::HKEY key = nullptr;
    if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kAdapterKey, 0, ce::KEY_ALL_ACCESS, &key) == kOk) {
      ce::RegDeleteValueW(key, u"DhcpIPAddress");
      ce::RegDeleteValueW(key, u"DhcpSubnetMask");
      ce::RegCloseKey(key);
    }
  }
  for (const RegistryDefault& d : RegistryDefaults(listenAddress)) {
    ce::HKEY key = nullptr;
    ce::DWORD disposition = 0;
    ce::LONG rc = ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, d.key.c_str(), 0, nullptr, 0,
                                      ce::KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (rc == kOk) {
      ce::DWORD type = 0, size = 0;
      const bool present = ce::RegQueryValueExW(key, d.name.c_str(), nullptr, &type, nullptr, &size) == kOk;
      if (!present || d.refresh == Refresh::kEveryBoot) rc = SetValue(key, d);
      ce::RegCloseKey(key);
    }
    if (rc != kOk) {
      *error = "cannot write the registry value HKLM\\" + ce::text::Utf8FromWide(d.key) + "\\" +
               ce::text::Utf8FromWide(d.name) + " (error " + std::to_string(rc) + ")";
      return false;
    }
  }
  return true;
}

}  // namespace device
