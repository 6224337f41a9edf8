#include "platform/kernel/testing/port_offset.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace ce::testing {
namespace {

// The device's listening ports and the peer and relay ports tests listen on
// in their place.
constexpr int kTcpPorts[] = {9100, 3851, 3850, 3833, 8080, 9180};
constexpr int kUdpPorts[] = {3835, 3834};
constexpr int kFirstOffset = 1000;
// Offsets are 23 apart: no two of the device's own base ports differ by a
// multiple of 23, so no port of one offset is a port of another.
constexpr int kSpacing = 23;

bool PortFree(int type, int port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

// The lowest port the host hands out to outgoing connections.
int EphemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  in >> low;
  return low;
}

}  // namespace

PortOffset::PortOffset() {
  const int highestBase = *std::max_element(std::begin(kTcpPorts), std::end(kTcpPorts));
  const int slots = std::max(1, (EphemeralLow() - 1 - highestBase - kFirstOffset) / kSpacing + 1);
  const int first = static_cast<int>(getpid() % slots);
  value_ = kFirstOffset + first * kSpacing;
  for (int i = 0; i < slots; ++i) {
    const int offset = kFirstOffset + ((first + i) % slots) * kSpacing;
    const std::string lock =
        (std::filesystem::temp_directory_path() / ("ploven-test-offset-" + std::to_string(offset))).string();
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    bool free = true;
    for (int port : kTcpPorts) free = free && PortFree(SOCK_STREAM, port + offset);
    for (int port : kUdpPorts) free = free && PortFree(SOCK_DGRAM, port + offset);
    if (free) {
      lock_ = fd;
      value_ = offset;
      return;
    }
    close(fd);
  }
}

PortOffset::~PortOffset() {
  if (lock_ >= 0) close(lock_);
}

}  // namespace ce::testing
