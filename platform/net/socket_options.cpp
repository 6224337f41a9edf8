// Socket options (setsockopt, getsockopt) and ioctlsocket, translated to
// the host's values.
#include "platform/net/socket_object.h"

namespace ce {

using namespace net;  // the socket object and the rules the calls share

namespace {

// Reads a full int when the caller gives at least that many bytes, otherwise just the first byte,
// so a one-byte flag works too: length 1 with the byte 1 gives 1. Returns 0 or a Winsock error for
// the caller to pass to Fail.
int IntOption(const char* value, int length, int* out) {
  if (value == nullptr || length <= 0) return WSAEFAULT;
  if (length >= static_cast<int>(sizeof(int))) {
    std::memcpy(out, value, sizeof(int));
  } else {
    *out = static_cast<unsigned char>(value[0]);
  }
  return 0;
}

// Needs room for a whole int and writes nothing if there is less. On success the length becomes
// the size written.
int PutInt(int v, char* value, int* length) {
  if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(int))) return WSAEFAULT;
  std::memcpy(value, &v, sizeof v);
  *length = sizeof v;
  return 0;
}

// Covers the options whose int goes to or from the host unchanged; -1 sends the caller to
// WSAENOPROTOOPT. Options with state in the socket object or a different layout have their own
// cases in the callers.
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

// Settings the host must know go to the descriptor, while timeouts stay in the socket object, and
// broadcast goes to both.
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
      // The host never sees the timeout: its descriptor does not block, so Io hands this value to
      // WaitReady, where 0 means waiting without limit.
      int ms = 0;
      if (int error = IntOption(value, length, &ms); error != 0) return Fail(error);
      (option == SO_RCVTIMEO ? socket->receiveTimeout : socket->sendTimeout) = static_cast<DWORD>(ms);
      return 0;
    }
    case SO_BROADCAST: {
      int on = 0;
      if (int error = IntOption(value, length, &on); error != 0) return Fail(error);
      // The value is read first, so a bad buffer gives WSAEFAULT even on a stream socket.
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
        // Copied field by field because the device's structure has 16-bit fields and the host's
        // has ints.
        linger device;
        std::memcpy(&device, value, sizeof device);
        host.l_onoff = device.l_onoff;
        host.l_linger = device.l_linger;
      } else {
        int on = 0;
        if (int error = IntOption(value, length, &on); error != 0) return Fail(error);
        // The option's sense is the reverse of the host's: a non-zero value turns lingering off.
        host.l_onoff = on ? 0 : 1;
      }
      ::setsockopt(socket->fd, kHostSolSocket, kHostLinger, &host, sizeof host);
      return 0;
    }
    default: {
      int hostOption = HostOptionOf(option);
      // The table is shared with getsockopt, but whether a socket is listening can be read and not
      // set.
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

// The cases leave their result in error, and the common exit turns it into the Winsock return
// value; an unknown option returns at once.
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
      // Answered from the socket object, the one place where setsockopt stores it.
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
      // Taking the stored error also clears it, so it is reported once. It comes first because
      // select has already consumed the host's copy: after a refused connect, select stores 10061,
      // this call returns 10061, and the next one asks the host.
      int pending = socket->pendingError.exchange(0);
      if (pending == 0) {
        int hostError = 0;
        socklen_t l = sizeof hostError;
        ::getsockopt(socket->fd, kHostSolSocket, kHostError, &hostError, &l);
        // The host's value is an errno and needs translating; pendingError already holds a Winsock
        // code.
        pending = hostError ? net::WsaFromErrno(hostError, socket->type) : 0;
      }
      error = PutInt(pending, value, length);
      break;
    }
    case SO_LINGER: {
      // PutInt checks the room for an int only, so the structure needs its own check.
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
      // Changes the flag alone, since the host descriptor is non-blocking either way. Io reads it
      // when a call cannot proceed, and then returns WSAEWOULDBLOCK or waits.
      socket->nonBlocking = *argument != 0;
      return 0;
    case FIONREAD: {
      int available = 0;
      // A failed query counts as no data waiting, and the call still succeeds.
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

}  // namespace ce
