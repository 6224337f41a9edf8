#include "platform/net/socket_object.h"

#include "platform/net/net_config.h"

namespace ce::net {

std::atomic<int> g_startups{0};

// The socket a SOCKET names, or nullptr with the error set.
std::shared_ptr<SocketObject> SocketOf(SOCKET s, bool needStartup) {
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
    if (errno != EINTR) return WsaFromErrno(errno, socket.type);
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

}  // namespace ce::net
