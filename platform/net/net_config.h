// The emulated network adapter of the device: its address and port offset.
#pragma once

#include <cstdint>
#include <string>

namespace ce::host {

struct NetworkConfig {
  std::uint32_t listenAddress = 0x7F000001;  // host order; PLOVEN_LISTEN
  int portOffset = 0;                        // PLOVEN_PORT_OFFSET
};

// Read from the environment on first use.
NetworkConfig CurrentNetworkConfig();
// For tests and for ploven-device before it starts its servers.
void SetNetworkConfig(const NetworkConfig& config);

// The port the host uses for a device port (0 stays 0), or -1 when the
// offset moves it out of range.
int HostPort(int devicePort);
// The device port of a host port bound or sent to.
int DevicePort(int hostPort);
bool IsLoopback(std::uint32_t address);
// Where a broadcast to 255.255.255.255 goes (host order): the listen
// network's broadcast address, on loopback the listen address itself.
std::uint32_t BroadcastTarget();

}  // namespace ce::host
