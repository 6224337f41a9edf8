/*
 * Holds the one network configuration of the process and derives ports and broadcast addresses
 * from it. The first reader loads it from the environment unless a caller has set it before; after
 * that the environment is not consulted again. The port and broadcast helpers fetch the current
 * copy at each call, so a later change applies to them at once.
 */
#include "platform/net/net_config.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ce::host {

namespace {

// Guards both g_loaded and g_config.
std::mutex g_mutex;
bool g_loaded = false;
NetworkConfig g_config;

NetworkConfig FromEnvironment() {
  NetworkConfig config;
  if (const char* listen = std::getenv("PLOVEN_LISTEN"); listen != nullptr && listen[0] != 0) {
    in_addr address{};
    if (inet_pton(AF_INET, listen, &address) == 1) {
      config.listenAddress = ntohl(address.s_addr);
    } else {
      std::fprintf(stderr, "ploven: PLOVEN_LISTEN=%s is no IPv4 address; using 127.0.0.1\n", listen);
    }
  }
  if (const char* offset = std::getenv("PLOVEN_PORT_OFFSET"); offset != nullptr && offset[0] != 0) {
    char* end = nullptr;
    long value = std::strtol(offset, &end, 10);
    // Text after the number, as in "80x", leaves end short of the NUL and is refused.
    if (*end == 0 && value >= 0 && value < 65535) {
      config.portOffset = static_cast<int>(value);
    } else {
      std::fprintf(stderr, "ploven: PLOVEN_PORT_OFFSET=%s is no port offset; using 0\n", offset);
    }
  }
  return config;
}

}  // namespace

NetworkConfig CurrentNetworkConfig() {
  std::lock_guard lock(g_mutex);
  if (!g_loaded) {
    g_config = FromEnvironment();
    g_loaded = true;
  }
  return g_config;
}

void SetNetworkConfig(const NetworkConfig& config) {
  std::lock_guard lock(g_mutex);
  g_config = config;
  g_loaded = true;
}

// With an offset of 10000, port 80 becomes 10080, while 60000 would be 70000 and gives -1.
int HostPort(int devicePort) {
  if (devicePort == 0) return 0;
  int port = devicePort + CurrentNetworkConfig().portOffset;
  return port > 65535 ? -1 : port;
}

// With an offset of 10000, 10080 becomes 80 again; 5000 is not above the offset and stays as it
// is.
int DevicePort(int hostPort) {
  int offset = CurrentNetworkConfig().portOffset;
  return hostPort > offset ? hostPort - offset : hostPort;
}

bool IsLoopback(std::uint32_t address) { return (address >> 24) == 127; }

std::uint32_t BroadcastTarget() {
  const std::uint32_t listen = CurrentNetworkConfig().listenAddress;
  if (IsLoopback(listen)) return listen;
  std::uint32_t target = listen;  // no interface found: stay on the device's own address
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return target;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr)
      continue;
    auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if (ntohl(address->sin_addr.s_addr) != listen) continue;
    auto* mask = reinterpret_cast<sockaddr_in*>(entry->ifa_netmask);
    target = listen | ~ntohl(mask->sin_addr.s_addr);
    break;
  }
  freeifaddrs(list);
  return target;
}

}  // namespace ce::host
