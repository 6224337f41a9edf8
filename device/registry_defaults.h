// Settings of the implementation kept in the device registry.
//
// HKEY_LOCAL_MACHINE\Software\PLOVEN\Device holds the addresses of the
// outside hosts the device knows of and the address it listens on. Every
// default of an outside host is a loopback address. Defaults are written
// when a value is missing (first boot), so a value changed in the registry
// stays; the listen address follows --listen at every boot.
#pragma once

#include <string>

namespace device {

inline constexpr char16_t kDeviceSettingsKey[] = u"Software\\PLOVEN\\Device";

struct RegistryDefault {
  const char16_t* name;
  const char* value;
  const char* meaning;
};

// The monitoring server that receives the start report (UDP 3834).
inline constexpr RegistryDefault kMonitorServer = {u"MonitorServer", "127.0.0.1", "monitoring server"};
// The relay host serial data goes to before a host registers itself (TCP 3833).
inline constexpr RegistryDefault kRelayHost = {u"RelayHost", "127.0.0.1", "default relay host"};
// The fixed default static address of the adapter settings.
inline constexpr RegistryDefault kDefaultStaticAddress = {u"DefaultStaticAddress", "127.0.0.2",
                                                         "fixed default static address"};
// The public key that authenticates a program image will join these values.

inline constexpr char16_t kListenAddressName[] = u"ListenAddress";

// Writes the missing defaults and the listen address. Returns false with
// *error set when the registry cannot be written.
bool WriteRegistryDefaults(const std::string& listenAddress, std::string* error);

}  // namespace device
