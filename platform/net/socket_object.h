// The socket object behind a SOCKET and the rules every socket call shares:
// the Winsock blocking rules over non-blocking host descriptors, addresses
// as the device sees them, and whole sends and receives.
//
// Host descriptors are always non-blocking; a blocking Winsock call waits
// in poll(), a cancellation point, so TerminateThread ends a thread blocked
// in accept, recv or select. closesocket signals the socket's wake-up
// descriptor, which every blocked call also polls; the descriptor itself is
// closed when the last call using it has returned, so its number is never
// reused under a running call, and with the socket's own linger setting.
//
// Include this header before any other of the project, so that the host's
// option values below are taken before winsock.h replaces the macros.
#pragma once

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

// The host's values of the options whose Winsock values differ; taken before
// winsock.h replaces the macros.
namespace ce::net {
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
}  // namespace ce::net

#include "platform/kernel/device_clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/net/net_internal.h"
#include "platform/net/winsock.h"

namespace ce::net {

// Calls of WSAStartup not yet matched by WSACleanup.
extern std::atomic<int> g_startups;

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

// Sets the error and returns SOCKET_ERROR.
inline int Fail(int error) {
  SetLastError(static_cast<DWORD>(error));
  return SOCKET_ERROR;
}

// The socket a SOCKET names, or nullptr with the error set.
std::shared_ptr<SocketObject> SocketOf(SOCKET s, bool needStartup = true);

// Socket timeouts face a host on the network: host milliseconds, whatever
// the device's speed.
inline long long HostMs() { return host::HostMonotonicNs() / 1000000; }

// Waits until the descriptor is ready for `events`; 0, WSAETIMEDOUT or
// WSAEINTR (the socket was closed meanwhile).
int WaitReady(SocketObject& socket, short events, DWORD timeoutMs);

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
      *error = WsaFromErrno(errno, socket.type);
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

// A Winsock address read into a host one; false with `*error` set.
bool ReadAddress(const sockaddr* name, int length, ::sockaddr_in* host, int* error);
// A host address written as Winsock's, the port moved back by the device's
// offset when `devicePort`; true when `name` is null (not asked for).
bool WriteAddress(const ::sockaddr_in& host, sockaddr* name, int* length, bool devicePort, int* error);
// A destination the device sends to: ports offset, broadcasts kept on the
// listen network.
bool Destination(SocketObject& socket, ::sockaddr_in* host, int* error);
// Binds a socket that sends before it was bound to the device's address.
void BindToDeviceAddress(SocketObject& socket);
// send/sendto and recv/recvfrom with the Winsock rules: the bytes done, or
// SOCKET_ERROR with the error set.
int SendAll(SocketObject& socket, const char* buffer, int length, int flags, const ::sockaddr_in* to);
int Receive(SocketObject& socket, char* buffer, int length, int flags, ::sockaddr_in* from);

}  // namespace ce::net
