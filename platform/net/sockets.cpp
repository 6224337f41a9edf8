// Winsock sockets over the host's sockets.
//
// Host descriptors are always non-blocking; a blocking Winsock call waits
// in poll(), a cancellation point, so TerminateThread ends a thread blocked
// in accept, recv or select. closesocket signals the socket's wake-up
// descriptor, which every blocked call also polls; the descriptor itself is
// closed when the
// last call using it has returned, so its number is never reused under a
// running call, and with the socket's own linger setting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The host's values of the options whose Winsock values differ; taken before
// winsock.h replaces the macros.
namespace {
constexpr int kHostSolSocket = SOL_SOCKET;
constexpr int kHostReuseAddr = SO_REUSEADDR;
constexpr int kHostBroadcast = SO_BROADCAST;
constexpr int kHostKeepAlive = SO_KEEPALIVE;
constexpr int kHostLinger = SO_LINGER;
constexpr int kHostSndBuf = SO_SNDBUF;
constexpr int kHostRcvBuf = SO_RCVBUF;
constexpr int kHostError = SO_ERROR;
constexpr int kHostAcceptConn = SO_ACCEPTCONN;
constexpr int kHostDontRoute = SO_DONTROUTE;
constexpr int kHostOobInline = SO_OOBINLINE;
constexpr unsigned long kHostFionread = FIONREAD;
}  // namespace

#include "platform/kernel/device_clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/net/adapter_info.h"
#include "platform/net/net_config.h"
#include "platform/net/net_internal.h"
#include "platform/net/winsock.h"

namespace ce {

namespace {

// A blocking connect gives up after this long, as the device's stack does.
constexpr int kConnectTimeoutMs = 21000;

std::atomic<int> g_startups{0};

class SocketObject : public host::KernelObject {
 public:
  SocketObject(int fd, int type) : fd(fd), type(type), wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~SocketObject() override {
    host::NoInterruptScope noInterrupt;
    ::close(fd);
    if (wake >= 0) ::close(wake);
  }
  BOOL Close() override {
    closed = true;
    std::uint64_t one = 1;
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);  // wakes the calls blocked on it
    return TRUE;
  }
  BOOL Read(void* buffer, DWORD size, DWORD* done) override;
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override;

  const int fd;
  const int type;
  const int wake;  // readable once the socket is closed
  std::atomic<bool> closed{false};
  std::atomic<bool> nonBlocking{false};
  std::atomic<bool> broadcast{false};
  std::atomic<bool> connecting{false};
  std::atomic<int> pendingError{0};  // a failed non-blocking connect, for SO_ERROR
  std::atomic<DWORD> receiveTimeout{0};
  std::atomic<DWORD> sendTimeout{0};
};

int Fail(int error) {
  SetLastError(static_cast<DWORD>(error));
  return SOCKET_ERROR;
}

// The socket a SOCKET names, or nullptr with the error set.
std::shared_ptr<SocketObject> SocketOf(SOCKET s, bool needStartup = true) {
  if (needStartup && g_startups.load() == 0) {
    SetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  auto object = std::dynamic_pointer_cast<SocketObject>(host::ObjectOf(reinterpret_cast<HANDLE>(s)));
  if (!object || object->closed) {
    SetLastError(WSAENOTSOCK);
    return nullptr;
  }
  return object;
}

// Socket timeouts face a host on the network: host milliseconds, whatever
// the device's speed.
long long HostMs() { return host::HostMonotonicNs() / 1000000; }

// Waits until the descriptor is ready for `events`; 0, WSAETIMEDOUT or
// WSAEINTR (the socket was closed meanwhile).
int WaitReady(SocketObject& socket, short events, DWORD timeoutMs) {
  const long long start = HostMs();
  for (;;) {
    if (socket.closed) return WSAEINTR;
    int wait = -1;
    if (timeoutMs != 0) {
      long long left = static_cast<long long>(timeoutMs) - (static_cast<long long>(HostMs()) - start);
      if (left <= 0) return WSAETIMEDOUT;
      wait = static_cast<int>(left);
    }
    pollfd entries[2] = {{socket.fd, events, 0}, {socket.wake, POLLIN, 0}};
    int rc = ::poll(entries, socket.wake >= 0 ? 2 : 1, wait);
    if (socket.closed) return WSAEINTR;
    if (rc > 0) return 0;
    if (rc == 0) return WSAETIMEDOUT;
    if (errno != EINTR) return net::WsaFromErrno(errno, socket.type);
  }
}

// Runs `attempt` (a host call on the non-blocking descriptor) with the
// Winsock blocking rules. Returns its result or -1 with `*error` set.
template <class F>
ssize_t Io(SocketObject& socket, short events, DWORD timeoutMs, F attempt, int* error) {
  for (;;) {
    ssize_t n = attempt();
    if (socket.closed) {
      *error = WSAEINTR;
      return -1;
    }
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = net::WsaFromErrno(errno, socket.type);
      return -1;
    }
    if (socket.nonBlocking) {
      *error = WSAEWOULDBLOCK;
      return -1;
    }
    if (int waited = WaitReady(socket, events, timeoutMs); waited != 0) {
      *error = waited;
      return -1;
    }
  }
}

bool ReadAddress(const sockaddr* name, int length, ::sockaddr_in* host, int* error) {
  if (name == nullptr || length < static_cast<int>(sizeof(sockaddr_in))) {
    *error = WSAEFAULT;
    return false;
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(name);
  if (in->sin_family != AF_INET) {
    *error = WSAEAFNOSUPPORT;
    return false;
  }
  std::memset(host, 0, sizeof *host);
  host->sin_family = AF_INET;
  host->sin_port = in->sin_port;
  host->sin_addr.s_addr = in->sin_addr.s_addr;
  return true;
}

bool WriteAddress(const ::sockaddr_in& host, sockaddr* name, int* length, bool devicePort, int* error) {
  if (name == nullptr || length == nullptr) return true;  // not asked for
  if (*length < static_cast<int>(sizeof(sockaddr_in))) {
    *error = WSAEFAULT;
    return false;
  }
  sockaddr_in out{};
  out.sin_family = AF_INET;
  int port = ntohs(host.sin_port);
  out.sin_port = htons(static_cast<u_short>(devicePort ? host::DevicePort(port) : port));
  out.sin_addr.s_addr = host.sin_addr.s_addr;
  std::memcpy(name, &out, sizeof out);
  *length = sizeof out;
  return true;
}

// A destination the device sends to: ports offset, broadcasts kept on the
// listen network.
bool Destination(SocketObject& socket, ::sockaddr_in* host, int* error) {
  std::uint32_t address = ntohl(host->sin_addr.s_addr);
  if (address == INADDR_ANY) {
    *error = WSAEADDRNOTAVAIL;
    return false;
  }
  if (address == INADDR_BROADCAST) {
    if (socket.type == SOCK_DGRAM && !socket.broadcast) {
      *error = WSAEACCES;
      return false;
    }
    host->sin_addr.s_addr = ::htonl(host::BroadcastTarget());
  }
  // The device has only its own address: on loopback it reaches nothing else.
  const std::uint32_t listen = host::CurrentNetworkConfig().listenAddress;
  if (host::IsLoopback(listen) && !host::IsLoopback(ntohl(host->sin_addr.s_addr))) {
    *error = WSAEHOSTUNREACH;
    return false;
  }
  int port = host::HostPort(ntohs(host->sin_port));
  if (port < 0 || (port == 0 && socket.type == SOCK_STREAM)) {
    *error = WSAEADDRNOTAVAIL;
    return false;
  }
  host->sin_port = ::htons(static_cast<std::uint16_t>(port));
  return true;
}

// A socket that sends before it was bound is bound to the device's address,
// so that what it sends comes from the device's address. On 127.0.0.1 the
// host chooses that address itself, and nothing is bound. A stream socket
// gets its port only at the connect (IP_BIND_ADDRESS_NO_PORT), as an unbound
// one would, so that it takes no port that an explicit bind may want.
void BindToDeviceAddress(SocketObject& socket) {
  const std::uint32_t listen = host::CurrentNetworkConfig().listenAddress;
  if (listen == INADDR_LOOPBACK) return;
  ::sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.fd, reinterpret_cast<::sockaddr*>(&bound), &length) != 0 || bound.sin_port != 0)
    return;
  if (socket.type == SOCK_STREAM) {
    int on = 1;
    ::setsockopt(socket.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  }
  ::sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = ::htonl(listen);
  ::bind(socket.fd, reinterpret_cast<::sockaddr*>(&own), sizeof own);
}

int SendAll(SocketObject& socket, const char* buffer, int length, int flags, const ::sockaddr_in* to) {
  int error = 0;
  int done = 0;
  const int hostFlags = (flags & (MSG_OOB | MSG_DONTROUTE)) | MSG_NOSIGNAL;
  do {
    ssize_t n = Io(
        socket, POLLOUT, socket.sendTimeout,
        [&] {
          return to ? ::sendto(socket.fd, buffer + done, static_cast<std::size_t>(length - done), hostFlags,
                               reinterpret_cast<const ::sockaddr*>(to), sizeof *to)
                    : ::send(socket.fd, buffer + done, static_cast<std::size_t>(length - done), hostFlags);
        },
        &error);
    if (n < 0) {
      // Bytes already sent by a blocking call are reported as sent.
      if (done > 0) return done;
      return Fail(error);
    }
    done += static_cast<int>(n);
    // A datagram goes in one piece; a non-blocking stream send takes what fits.
  } while (socket.type == SOCK_STREAM && !socket.nonBlocking && done < length);
  return done;
}

int Receive(SocketObject& socket, char* buffer, int length, int flags, ::sockaddr_in* from) {
  int error = 0;
  int hostFlags = flags & (MSG_OOB | MSG_PEEK);
  if (socket.type == SOCK_DGRAM) hostFlags |= MSG_TRUNC;
  socklen_t fromLength = sizeof(::sockaddr_in);
  ssize_t n = Io(
      socket, POLLIN, socket.receiveTimeout,
      [&] {
        return from ? ::recvfrom(socket.fd, buffer, static_cast<std::size_t>(length), hostFlags,
                                 reinterpret_cast<::sockaddr*>(from), &fromLength)
                    : ::recv(socket.fd, buffer, static_cast<std::size_t>(length), hostFlags);
      },
      &error);
  if (n < 0) return Fail(error);
  if (socket.type == SOCK_DGRAM && n > length) return Fail(WSAEMSGSIZE);  // the buffer holds the first part
  return static_cast<int>(n);
}

BOOL SocketObject::Read(void* buffer, DWORD size, DWORD* done) {
  int n = Receive(*this, static_cast<char*>(buffer), static_cast<int>(std::min<DWORD>(size, 0x7FFFFFFF)), 0,
                  nullptr);
  if (done) *done = n > 0 ? static_cast<DWORD>(n) : 0;
  return n >= 0;
}

BOOL SocketObject::Write(const void* buffer, DWORD size, DWORD* done) {
  int n = SendAll(*this, static_cast<const char*>(buffer),
                  static_cast<int>(std::min<DWORD>(size, 0x7FFFFFFF)), 0, nullptr);
  if (done) *done = n > 0 ? static_cast<DWORD>(n) : 0;
  return n >= 0;
}

int IntOption(const char* value, int length, int* out) {
  if (value == nullptr || length <= 0) return WSAEFAULT;
  if (length >= static_cast<int>(sizeof(int))) {
    std::memcpy(out, value, sizeof(int));
  } else {
    *out = static_cast<unsigned char>(value[0]);
  }
  return 0;
}

int PutInt(int v, char* value, int* length) {
  if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(int))) return WSAEFAULT;
  std::memcpy(value, &v, sizeof v);
  *length = sizeof v;
  return 0;
}

int HostOptionOf(int option) {
  switch (option) {
    case SO_REUSEADDR:
      return kHostReuseAddr;
    case SO_KEEPALIVE:
      return kHostKeepAlive;
    case SO_SNDBUF:
      return kHostSndBuf;
    case SO_RCVBUF:
      return kHostRcvBuf;
    case SO_DONTROUTE:
      return kHostDontRoute;
    case SO_OOBINLINE:
      return kHostOobInline;
    case SO_ACCEPTCONN:
      return kHostAcceptConn;
    default:
      return -1;
  }
}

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
  if (g_startups++ == 0) host::RegisterNdsDevice();
  return 0;
}

int WSACleanup() {
  int count = g_startups.load();
  while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? 0 : Fail(WSANOTINITIALISED);
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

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
  int port = host::HostPort(ntohs(host.sin_port));
  if (port < 0) return Fail(WSAEADDRNOTAVAIL);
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
  if (::getsockname(socket->fd, reinterpret_cast<::sockaddr*>(&bound), &length) != 0 || bound.sin_port == 0) {
    return Fail(WSAEINVAL);
  }
  if (::listen(socket->fd, backlog < 1 ? 1 : backlog) != 0)
    return Fail(net::WsaFromErrno(errno, socket->type));
  return 0;
}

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
  accepted->nonBlocking = socket->nonBlocking.load();
  WriteAddress(peer, address, addressLength, false, &error);
  return reinterpret_cast<SOCKET>(host::RegisterHandle(accepted));
}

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
  if (errno != EINPROGRESS) return Fail(net::WsaFromErrno(errno, socket->type));
  if (socket->nonBlocking) {
    socket->connecting = true;
    return Fail(WSAEWOULDBLOCK);
  }
  if (int waited = WaitReady(*socket, POLLOUT, kConnectTimeoutMs); waited != 0) return Fail(waited);
  int result = 0;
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
  if (n < 0 && GetLastError() != static_cast<DWORD>(WSAEMSGSIZE)) return n;
  int error = 0;
  WriteAddress(peer, from, fromLength, false, &error);
  return n;
}

int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
  if (g_startups.load() == 0) return Fail(WSANOTINITIALISED);
  struct Entry {
    SOCKET handle;
    std::shared_ptr<SocketObject> socket;
    fd_set* set;
    int kind;  // 0 read, 1 write, 2 except
  };
  std::vector<Entry> entries;
  fd_set* sets[3] = {readfds, writefds, exceptfds};
  for (int kind = 0; kind < 3; ++kind) {
    if (sets[kind] == nullptr) continue;
    if (sets[kind]->fd_count > FD_SETSIZE) return Fail(WSAEINVAL);
    for (u_int i = 0; i < sets[kind]->fd_count; ++i) {
      auto socket = SocketOf(sets[kind]->fd_array[i]);
      if (!socket) return SOCKET_ERROR;
      entries.push_back({sets[kind]->fd_array[i], socket, sets[kind], kind});
    }
  }
  if (entries.empty()) return Fail(WSAEINVAL);
  int waitMs = -1;
  if (timeout != nullptr) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    waitMs = static_cast<int>(std::min<long long>(ms, 0x7FFFFFFF));
  }
  std::vector<pollfd> polls;
  for (const auto& e : entries) {
    short events = e.kind == 0   ? POLLIN
                   : e.kind == 1 ? POLLOUT
                                 : (POLLPRI | (e.socket->connecting ? POLLOUT : 0));
    polls.push_back(pollfd{e.socket->fd, events, 0});
  }
  // The wake-up descriptors follow: a socket closed by another thread ends the wait.
  for (const auto& e : entries) {
    if (e.socket->wake >= 0) polls.push_back(pollfd{e.socket->wake, POLLIN, 0});
  }
  const long long start = HostMs();
  std::vector<bool> ready(entries.size(), false);
  int count = 0;
  for (;;) {
    int wait = waitMs;
    if (waitMs > 0) wait = static_cast<int>(std::max<long long>(0, waitMs - (HostMs() - start)));
    int rc = ::poll(polls.data(), polls.size(), wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Fail(net::WsaFromErrno(errno, SOCK_STREAM));
    for (const auto& e : entries) {
      if (e.socket->closed) return Fail(WSAEINTR);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto& e = entries[i];
      short revents = polls[i].revents;
      if (revents == 0) continue;
      if (e.socket->connecting && (e.kind == 1 || e.kind == 2)) {
        // A finished non-blocking connect: writable when it succeeded,
        // "exceptional" when it failed (its error kept for SO_ERROR).
        int result = 0;
        socklen_t length = sizeof result;
        ::getsockopt(e.socket->fd, kHostSolSocket, kHostError, &result, &length);
        if (result != 0) e.socket->pendingError = net::WsaFromErrno(result, e.socket->type);
        bool failed = e.socket->pendingError != 0;
        e.socket->connecting = false;
        ready[i] = failed ? e.kind == 2 : e.kind == 1;
        // The other set's entry of the same socket decides the same way.
        for (std::size_t j = 0; j < entries.size(); ++j) {
          if (j != i && entries[j].socket == e.socket && (entries[j].kind == 1 || entries[j].kind == 2)) {
            ready[j] = failed ? entries[j].kind == 2 : entries[j].kind == 1;
          }
        }
        continue;
      }
      if (e.kind == 0 && (revents & (POLLIN | POLLHUP | POLLERR))) ready[i] = true;
      if (e.kind == 1 && (revents & (POLLOUT | POLLERR | POLLHUP))) ready[i] = true;
      if (e.kind == 2 && (revents & POLLPRI)) ready[i] = true;
    }
    count = static_cast<int>(std::count(ready.begin(), ready.end(), true));
    if (count > 0 || rc == 0) break;
    // Only sockets whose events did not count (a connect still in progress): wait on.
    for (auto& p : polls) p.revents = 0;
    if (waitMs >= 0 && HostMs() - start >= static_cast<long long>(waitMs)) break;
  }
  for (fd_set* set : sets) {
    if (set != nullptr) set->fd_count = 0;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (ready[i]) FdAdd(entries[i].handle, entries[i].set);
  }
  return count;
}

int shutdown(SOCKET s, int how) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  if (::shutdown(socket->fd, how) != 0) return Fail(net::WsaFromErrno(errno, socket->type));
  return 0;
}

int setsockopt(SOCKET s, int level, int option, const char* value, int length) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (level == IPPROTO_TCP && option == TCP_NODELAY) {
    int on = 0;
    if (int error = IntOption(value, length, &on); error != 0) return Fail(error);
    on = on != 0;
    ::setsockopt(socket->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return 0;
  }
  if (level != SOL_SOCKET) return Fail(WSAENOPROTOOPT);
  switch (option) {
    case SO_RCVTIMEO:
    case SO_SNDTIMEO: {
      int ms = 0;
      if (int error = IntOption(value, length, &ms); error != 0) return Fail(error);
      (option == SO_RCVTIMEO ? socket->receiveTimeout : socket->sendTimeout) = static_cast<DWORD>(ms);
      return 0;
    }
    case SO_BROADCAST: {
      int on = 0;
      if (int error = IntOption(value, length, &on); error != 0) return Fail(error);
      if (socket->type != SOCK_DGRAM) return Fail(WSAENOPROTOOPT);
      on = on != 0;
      socket->broadcast = on != 0;
      ::setsockopt(socket->fd, kHostSolSocket, kHostBroadcast, &on, sizeof on);
      return 0;
    }
    case SO_LINGER:
    case SO_DONTLINGER: {
      ::linger host{};
      if (option == SO_LINGER) {
        if (value == nullptr || length < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
        linger device;
        std::memcpy(&device, value, sizeof device);
        host.l_onoff = device.l_onoff;
        host.l_linger = device.l_linger;
      } else {
        int on = 0;
        if (int error = IntOption(value, length, &on); error != 0) return Fail(error);
        host.l_onoff = on ? 0 : 1;
      }
      ::setsockopt(socket->fd, kHostSolSocket, kHostLinger, &host, sizeof host);
      return 0;
    }
    default: {
      int hostOption = HostOptionOf(option);
      if (hostOption < 0 || option == SO_ACCEPTCONN) return Fail(WSAENOPROTOOPT);
      int v = 0;
      if (int error = IntOption(value, length, &v); error != 0) return Fail(error);
      if (::setsockopt(socket->fd, kHostSolSocket, hostOption, &v, sizeof v) != 0) {
        return Fail(net::WsaFromErrno(errno, socket->type));
      }
      return 0;
    }
  }
}

int getsockopt(SOCKET s, int level, int option, char* value, int* length) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  int error = 0;
  if (level == IPPROTO_TCP && option == TCP_NODELAY) {
    int v = 0;
    socklen_t l = sizeof v;
    ::getsockopt(socket->fd, IPPROTO_TCP, TCP_NODELAY, &v, &l);
    error = PutInt(v != 0, value, length);
    return error ? Fail(error) : 0;
  }
  if (level != SOL_SOCKET) return Fail(WSAENOPROTOOPT);
  switch (option) {
    case SO_RCVTIMEO:
      error = PutInt(static_cast<int>(socket->receiveTimeout.load()), value, length);
      break;
    case SO_SNDTIMEO:
      error = PutInt(static_cast<int>(socket->sendTimeout.load()), value, length);
      break;
    case SO_BROADCAST:
      error = PutInt(socket->broadcast ? 1 : 0, value, length);
      break;
    case SO_TYPE:
      error = PutInt(socket->type, value, length);
      break;
    case SO_ERROR: {
      int pending = socket->pendingError.exchange(0);
      if (pending == 0) {
        int hostError = 0;
        socklen_t l = sizeof hostError;
        ::getsockopt(socket->fd, kHostSolSocket, kHostError, &hostError, &l);
        pending = hostError ? net::WsaFromErrno(hostError, socket->type) : 0;
      }
      error = PutInt(pending, value, length);
      break;
    }
    case SO_LINGER: {
      if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(linger))) {
        error = WSAEFAULT;
        break;
      }
      ::linger host{};
      socklen_t l = sizeof host;
      ::getsockopt(socket->fd, kHostSolSocket, kHostLinger, &host, &l);
      linger device{static_cast<u_short>(host.l_onoff), static_cast<u_short>(host.l_linger)};
      std::memcpy(value, &device, sizeof device);
      *length = sizeof device;
      break;
    }
    default: {
      int hostOption = HostOptionOf(option);
      if (hostOption < 0) return Fail(WSAENOPROTOOPT);
      int v = 0;
      socklen_t l = sizeof v;
      if (::getsockopt(socket->fd, kHostSolSocket, hostOption, &v, &l) != 0) {
        return Fail(net::WsaFromErrno(errno, socket->type));
      }
      error = PutInt(v, value, length);
    }
  }
  return error ? Fail(error) : 0;
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
  auto socket = SocketOf(s);
  if (!socket) return SOCKET_ERROR;
  if (argument == nullptr) return Fail(WSAEFAULT);
  switch (command) {
    case FIONBIO:
      socket->nonBlocking = *argument != 0;
      return 0;
    case FIONREAD: {
      int available = 0;
      if (::ioctl(socket->fd, kHostFionread, &available) != 0) available = 0;
      *argument = static_cast<u_long>(available);
      return 0;
    }
    case SIOCATMARK:
      *argument = 1;  // no urgent data is kept apart
      return 0;
    default:
      return Fail(WSAEINVAL);
  }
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

// --- fd_set ----------------------------------------------------------------------------

void FdClear(SOCKET s, fd_set* set) {
  if (set == nullptr) return;
  u_int out = 0;
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
    if (set->fd_array[i] != s) set->fd_array[out++] = set->fd_array[i];
  }
  set->fd_count = out;
}

void FdAdd(SOCKET s, fd_set* set) {
  if (set == nullptr) return;
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
    if (set->fd_array[i] == s) return;
  }
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

int FdIsSet(SOCKET s, const fd_set* set) {
  if (set == nullptr) return 0;
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
    if (set->fd_array[i] == s) return 1;
  }
  return 0;
}

}  // namespace ce
