#include "device/registry_defaults.h"

#include "platform/base/text_codec.h"
#include "platform/registry/registry.h"

namespace device {
namespace {

ce::LONG SetText(ce::HKEY key, const char16_t* name, const std::string& value) {
  std::u16string wide = ce::text::WideFromUtf8(value);
  return ce::RegSetValueExW(key, name, 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(wide.c_str()),
                            static_cast<ce::DWORD>((wide.size() + 1) * sizeof(char16_t)));
}

}  // namespace

bool WriteRegistryDefaults(const std::string& listenAddress, std::string* error) {
  ce::HKEY key = nullptr;
  ce::DWORD disposition = 0;
  ce::LONG rc = ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, kDeviceSettingsKey, 0, nullptr, 0, ce::KEY_ALL_ACCESS,
                                nullptr, &key, &disposition);
  if (rc != static_cast<ce::LONG>(ce::ERROR_SUCCESS)) {
    *error = "cannot create the registry key HKLM\\Software\\PLOVEN\\Device (error " + std::to_string(rc) + ")";
    return false;
  }
  for (const RegistryDefault& d : {kMonitorServer, kRelayHost, kDefaultStaticAddress}) {
    ce::DWORD type = 0, size = 0;
    if (ce::RegQueryValueExW(key, d.name, nullptr, &type, nullptr, &size) == static_cast<ce::LONG>(ce::ERROR_SUCCESS))
      continue;
    rc = SetText(key, d.name, d.value);
    if (rc != static_cast<ce::LONG>(ce::ERROR_SUCCESS)) break;
  }
  if (rc == static_cast<ce::LONG>(ce::ERROR_SUCCESS)) rc = SetText(key, kListenAddressName, listenAddress);
  ce::RegCloseKey(key);
  if (rc != static_cast<ce::LONG>(ce::ERROR_SUCCESS)) {
    *error = "cannot write the registry defaults (error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

}  // namespace device
