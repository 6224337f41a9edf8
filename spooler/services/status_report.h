// The report to the monitoring server (UDP port 3834).
#pragma once

#include <string>

namespace spooler {

inline constexpr int kMonitorPort = 3834;
// Registry value of the monitoring server's address (HKLM), written at
// first boot by the device with a loopback default.
inline constexpr char16_t kDeviceSettingsKey[] = u"Software\\PLOVEN\\Device";
inline constexpr char16_t kMonitorServerValue[] = u"MonitorServer";
inline constexpr char kDefaultMonitorServer[] = "127.0.0.1";

// The monitoring server's dotted address from the registry, else the
// loopback default.
std::string MonitorServerAddress();

// Sends the status block of the PrintServerName file followed by `reason`
// as one datagram, unless the device's own address is a loopback, an
// unset or a 192.168. one.
void SendStatusReport(const char* reason);

}  // namespace spooler
