// The registry a new device starts with, and what every boot refreshes.
//
// HKEY_LOCAL_MACHINE\Software\PLOVEN\Device holds the settings of the
// implementation: the addresses of the outside hosts the device knows of
// (each defaults to a loopback address) and the address it listens on.
// Beside them the platform's own configuration that the spooler expects to
// find: the web server ("Comm\HTTPD" with its root "/"), and the adapter
// "ENDS4ISA1" with DHCP on. The adapter's DHCP lease is the listen address,
// written at every boot as a DHCP server would hand it out.
//
// Values of the first boot are written only when missing, so a value
// changed in the registry stays.
#pragma once

#include <string>
#include <vector>

#include "platform/base/ce_types.h"

namespace device {

inline constexpr char16_t kDeviceSettingsKey[] = u"Software\\PLOVEN\\Device";
inline constexpr char16_t kAdapterKey[] = u"Comm\\ENDS4ISA1\\Parms\\TcpIp";

enum class Refresh { kWhenMissing, kEveryBoot };

struct RegistryDefault {
  std::u16string key;  // under HKEY_LOCAL_MACHINE
  std::u16string name;
  ce::DWORD type;    // REG_SZ or REG_DWORD
  std::string text;  // REG_SZ (UTF-8 here, UTF-16 in the registry)
  ce::DWORD number;  // REG_DWORD
  Refresh refresh;
};

// The values for a device that listens on `listenAddress`. The public key
// that authenticates a program image will join the device settings.
std::vector<RegistryDefault> RegistryDefaults(const std::string& listenAddress);

// The host network's mask of an IPv4 listen address ("255.0.0.0" on
// loopback); "255.255.255.0" when no host interface holds it.
std::string NetmaskOf(const std::string& listenAddress);

// Writes the defaults. Returns false with *error set when the registry
// cannot be written.
// The adapter's static address when its settings have DHCP off (written by
// the spooler's network settings); empty otherwise.
std::string StoredStaticAddress();

bool WriteRegistryDefaults(const std::string& listenAddress, std::string* error);

}  // namespace device
