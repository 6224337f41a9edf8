// Winsock sockets over the host's sockets: start-up, the socket's life,
// connections, sending and receiving, and its names. The rules the calls
// share are in socket_object.h.
#include "platform/net/socket_object.h"

#include "platform/net/adapter_info.h"
#include "platform/net/net_config.h"

namespace ce {

using namespace net;  // the socket object and the rules the calls share

namespace {

// A blocking connect gives up after this long, as the device's stack does.
constexpr int kConnectTimeoutMs = 21000;

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
  if (LOBYTE(versionRequested) < 1 || (LOBYTE(versionRequested) == 1 && HIBYTE(versionRequested) < 1)) {
    return WSAVERNOTSUPPORTED;
  }
  std::memset(data, 0, sizeof *data);
  data->wVersion = LOBYTE(versionRequested) >= 2 ? MAKEWORD(2, 2) : versionRequested;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "PLOVEN-600 Winsock 2.2");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 100;
  data->iMaxUdpDg = 65467;
  // The old count decides: a start-up that finds zero registers the device, and nested ones merely
  // raise the count.
  if (g_startups++ == 0) host::RegisterNdsDevice();
  return 0;
}

// Takes back one WSAStartup. The exchange loop lowers the count only while it is above zero, so
// concurrent calls cannot drive it negative; a failed exchange reloads count and tests it again.
// Afterwards count holds the value from before the decrement, so 1 means success and 0 means there
// was nothing to undo.
int WSACleanup() {
  int count = g_startups.load();
  while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? 0 : Fail(WSANOTINITIALISED);
}

// Winsock errors share the slot of GetLastError, so a later call that sets the last error replaces
// them.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

// The first check that fails picks the error. Protocol 0 stands for the type's default; any other
// value must match the type, so SOCK_STREAM with IPPROTO_UDP is refused.
SOCKET socket(int af, int type, int protocol) {
  if (g_startups.load() == 0) {
    SetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  if (af != AF_INET) {
    SetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  if (type != SOCK_STREAM && type != SOCK_DGRAM) {
    SetLastError(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  if (protocol != 0 && protocol != (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP)) {
    SetLastError(WSAEPROTONOSUPPORT);
    return INVALID_SOCKET;
  }
  // The host descriptor is non-blocking whatever mode the program sees. That mode is kept in
  // SocketObject::nonBlocking, and accept and connect do their waiting in Io and WaitReady.
  int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    SetLastError(static_cast<DWORD>(net::WsaFromErrno(errno, type)));
    return INVALID_SOCKET;
  }
  if (type == SOCK_STREAM) {
    // A restarted program binds its ports again at once, as it can on the
    // device; the host would refuse while old connections linger.
    int on = 1;
    ::setsockopt(fd, kHostSolSocket, kHostReuseAddr, &on, sizeof on);
  }
  return reinterpret_cast<SOCKET>(host::RegisterHandle(std::make_shared<SocketObject>(fd, type)));
}

int closesocket(SOCKET s) {
  host::NoInterruptScope noInterrupt;  // no wait, so safe in destructors (see CloseHandle)
  if (g_startups.load() == 0) return Fail(WSANOTINITIALISED);
  if (!SocketOf(s)) return SOCKET_ERROR;
  CloseHandle(reinterpret_cast<HANDLE>(s));
  return 0;
}

// Turns the device's address and port into the host's before binding. INADDR_ANY becomes the
// configured listen address; addresses are compared in host byte order and converted back for the
// host call.
int bind(SOCKET s, const sockaddr* name, int nameLength) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  ::sockaddr_in host{};
  int error = 0;
  if (!ReadAddress(name, nameLength, &host, &error)) return Fail(error);
  const std::uint32_t listen = host::CurrentNetworkConfig().listenAddress;
  std::uint32_t address = ntohl(host.sin_addr.s_addr);
  // The device has one address (and its loopback).
  if (address == INADDR_ANY) {
    address = listen;
  } else if (address != listen && address != INADDR_LOOPBACK) {
    return Fail(WSAEADDRNOTAVAIL);
  }
  // The local variable host does not hide the namespace, as a name before :: is looked up only
  // among namespaces and types. A negative result means the port has no host counterpart; with an
  // offset of 7, device port 5000 becomes 5007.
  int port = host::HostPort(ntohs(host.sin_port));
  if (port < 0) return Fail(WSAEADDRNOTAVAIL);
  if (socket->type == SOCK_STREAM) {
    // As on the device, a port whose earlier connections are still in
    // TIME_WAIT can be bound again (the host would refuse it for minutes);
    // a port another socket listens on still cannot.
    const int on = 1;
    ::setsockopt(socket->fd, kHostSolSocket, kHostReuseAddr, &on, sizeof on);
  }
  host.sin_addr.s_addr = ::htonl(address);
  host.sin_port = ::htons(static_cast<std::uint16_t>(port));
  if (::bind(socket->fd, reinterpret_cast<::sockaddr*>(&host), sizeof host) != 0) {
    return Fail(net::WsaFromErrno(errno, socket->type));
  }
  return 0;
}

int listen(SOCKET s, int backlog) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (socket->type != SOCK_STREAM) return Fail(WSAEOPNOTSUPP);
  // As on the device, a socket must be bound first (the host would bind it to
  // every address).
  ::sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // Port zero marks an unbound socket, since a bound one has been given a real port even if it
  // asked for 0.
  if (::getsockname(socket->fd, reinterpret_cast<::sockaddr*>(&bound), &length) != 0 || bound.sin_port == 0) {
    return Fail(WSAEINVAL);
  }
  if (::listen(socket->fd, backlog < 1 ? 1 : backlog) != 0)
    return Fail(net::WsaFromErrno(errno, socket->type));
  return 0;
}

// Io runs the accept4 call and waits for POLLIN when a blocking socket has no connection pending.
// The address buffer is checked before that, because a connection already taken from the queue
// would be lost if the call then failed.
SOCKET accept(SOCKET s, sockaddr* address, int* addressLength) {
  auto socket = SocketOf(s);
  if (!socket) return INVALID_SOCKET;
  if (address != nullptr &&
      (addressLength == nullptr || *addressLength < static_cast<int>(sizeof(sockaddr_in)))) {
    SetLastError(WSAEFAULT);
    return INVALID_SOCKET;
  }
  ::sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  int error = 0;
  ssize_t fd = Io(
      *socket, POLLIN, 0,
      [&] {
        return ::accept4(socket->fd, reinterpret_cast<::sockaddr*>(&peer), &peerLength,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      },
      &error);
  if (fd < 0) {
    SetLastError(static_cast<DWORD>(error));
    return INVALID_SOCKET;
  }
  auto accepted = std::make_shared<SocketObject>(static_cast<int>(fd), SOCK_STREAM);
  // The new descriptor has its own SocketObject, so the mode the program sees must be copied from
  // the listener.
  accepted->nonBlocking = socket->nonBlocking.load();
  WriteAddress(peer, address, addressLength, false, &error);
  return reinterpret_cast<SOCKET>(host::RegisterHandle(accepted));
}

// Destination can refuse the target, so it runs before anything reaches the network. A blocking
// connect waits here for up to kConnectTimeoutMs; a non-blocking one returns WSAEWOULDBLOCK, and
// the program learns the outcome through select.
int connect(SOCKET s, const sockaddr* name, int nameLength) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  ::sockaddr_in host{};
  int error = 0;
  if (!ReadAddress(name, nameLength, &host, &error) || !Destination(*socket, &host, &error))
    return Fail(error);
  if (socket->connecting) return Fail(WSAEALREADY);
  BindToDeviceAddress(*socket);
  if (::connect(socket->fd, reinterpret_cast<::sockaddr*>(&host), sizeof host) == 0) return 0;
  // On a non-blocking descriptor EINPROGRESS is the normal answer for a stream still shaking
  // hands. A datagram socket only records its peer and has returned 0 above.
  if (errno != EINPROGRESS) return Fail(net::WsaFromErrno(errno, socket->type));
  if (socket->nonBlocking) {
    socket->connecting = true;
    return Fail(WSAEWOULDBLOCK);
  }
  if (int waited = WaitReady(*socket, POLLOUT, kConnectTimeoutMs); waited != 0) return Fail(waited);
  int result = 0;
  // POLLOUT also fires when the attempt has failed, so readiness alone proves nothing. SO_ERROR
  // holds the outcome: 0 for connected, or an errno such as ECONNREFUSED.
  socklen_t length = sizeof result;
  ::getsockopt(socket->fd, kHostSolSocket, kHostError, &result, &length);
  return result == 0 ? 0 : Fail(net::WsaFromErrno(result, socket->type));
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (length < 0) return Fail(WSAEINVAL);
  if (buffer == nullptr && length > 0) return Fail(WSAEFAULT);
  return SendAll(*socket, buffer, length, flags, nullptr);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (length < 0) return Fail(WSAEINVAL);
  if (buffer == nullptr && length > 0) return Fail(WSAEFAULT);
  return Receive(*socket, buffer, length, flags, nullptr);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (length < 0) return Fail(WSAEINVAL);
  if (buffer == nullptr && length > 0) return Fail(WSAEFAULT);
  // A stream has one peer, so the address is ignored; a datagram socket without an address relies
  // on an earlier connect.
  if (socket->type == SOCK_STREAM || to == nullptr) return SendAll(*socket, buffer, length, flags, nullptr);
  ::sockaddr_in host{};
  int error = 0;
  if (!ReadAddress(to, toLength, &host, &error) || !Destination(*socket, &host, &error)) return Fail(error);
  BindToDeviceAddress(*socket);
  return SendAll(*socket, buffer, length, flags, &host);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (length < 0) return Fail(WSAEINVAL);
  if (buffer == nullptr && length > 0) return Fail(WSAEFAULT);
  if (from != nullptr && (fromLength == nullptr || *fromLength < static_cast<int>(sizeof(sockaddr_in)))) {
    return Fail(WSAEFAULT);
  }
  ::sockaddr_in peer{};
  int n = Receive(*socket, buffer, length, flags, &peer);
  // A datagram larger than the buffer reports WSAEMSGSIZE, yet its sender is known, so the address
  // is still written. Other failures return with from untouched.
  if (n < 0 && GetLastError() != static_cast<DWORD>(WSAEMSGSIZE)) return n;
  int error = 0;
  WriteAddress(peer, from, fromLength, false, &error);
  return n;
}

int shutdown(SOCKET s, int how) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  if (::shutdown(socket->fd, how) != 0) return Fail(net::WsaFromErrno(errno, socket->type));
  return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* nameLength) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (name == nullptr || nameLength == nullptr) return Fail(WSAEFAULT);
  ::sockaddr_in host{};
  socklen_t length = sizeof host;
  if (::getsockname(socket->fd, reinterpret_cast<::sockaddr*>(&host), &length) != 0) {
    return Fail(net::WsaFromErrno(errno, socket->type));
  }
  if (host.sin_port == 0 && host.sin_addr.s_addr == 0) return Fail(WSAEINVAL);  // not bound
  int error = 0;
  // The port goes back in the device's numbering: bound to host port 5007 with an offset of 7, the
  // program reads 5000.
  if (!WriteAddress(host, name, nameLength, true, &error)) return Fail(error);
  return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* nameLength) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (name == nullptr || nameLength == nullptr) return Fail(WSAEFAULT);
  ::sockaddr_in host{};
  socklen_t length = sizeof host;
  if (::getpeername(socket->fd, reinterpret_cast<::sockaddr*>(&host), &length) != 0) {
    return Fail(net::WsaFromErrno(errno, socket->type));
  }
  int error = 0;
  if (!WriteAddress(host, name, nameLength, false, &error)) return Fail(error);
  return 0;
}

}  // namespace ce
