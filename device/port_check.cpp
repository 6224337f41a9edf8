/*
 * Probes the device's fixed ports by binding a throwaway socket to each and closing it at once, so
 * the answer holds only for that moment and reserves nothing. DevicePortsFree walks the table in
 * order and hands address, type and shifted port to TryBind, which answers with an errno rather
 * than a message. The first failure ends the walk and becomes the error text; on success *error is
 * left untouched.
 */
#include "device/port_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace device {
namespace {

struct DevicePort {
  int base;
  int type;
  const char* what;
};
constexpr DevicePort kPorts[] = {
    {9100, SOCK_STREAM, "raw print port"},
    {3851, SOCK_STREAM, "service port"},
    {8080, SOCK_STREAM, "web server"},
    {3835, SOCK_DGRAM, "UDP service"},
};

// 0 when the port can be bound, else the errno of the bind.
int TryBind(const std::string& address, int type, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    // The address is parsed as a number and not resolved: "localhost" ends here, and the caller
    // then reports EINVAL against the first table entry.
    return EINVAL;
  }
  int fd = socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // As the device's own stream sockets do: a port whose last connections
  // are in TIME_WAIT counts as free.
  int one = 1;
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The errno is saved before close, which may change it.
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 ? 0 : errno;
  close(fd);
  return rc;
}

}  // namespace

bool DevicePortsFree(const std::string& listenAddress, int portOffset, std::string* error) {
  for (const DevicePort& p : kPorts) {
    // With an offset of 100 the raw print port is tried at 9200.
    const int port = p.base + portOffset;
    int rc = TryBind(listenAddress, p.type, port);
    if (rc == 0) continue;
    *error = std::string(p.what) + " " + (p.type == SOCK_STREAM ? "tcp " : "udp ") + listenAddress + ":" +
             std::to_string(port) + " cannot be used: " + std::strerror(rc);
    if (rc == EADDRINUSE) *error += " (another device with the same --port-offset?)";
    return false;
  }
  return true;
}

}  // namespace device
