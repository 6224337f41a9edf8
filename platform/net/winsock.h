// Winsock 2.2 of the device, over the host's sockets.
//
// The calls, structures and constants keep their Winsock names and values
// in namespace `ce`. A SOCKET is a kernel handle: CloseHandle, ReadFile and
// WriteFile accept it, and a thread blocked in a socket call is ended by
// TerminateThread (the waits are poll()s, cancellation points).
//
// The emulated adapter: the device has one IPv4 address, the listen address
// (PLOVEN_LISTEN, default 127.0.0.1), and every port it binds, connects or
// sends to is moved by PLOVEN_PORT_OFFSET (default 0). A bind to INADDR_ANY
// binds the listen address. A broadcast to 255.255.255.255 goes to the
// listen network's broadcast address; on loopback to the listen address
// itself, so a device on loopback never broadcasts on a LAN.
//
// This header takes over the host's socket macros (FD_SET, SO_*, FIONBIO …)
// with the Winsock ones. In code that also sees the host's socket names,
// call the ce:: names or write PLOVEN_USE_WINSOCK inside your namespace.
#pragma once

// The host headers first, so that their macros can be replaced here and a
// later include of them changes nothing.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "platform/base/ce_types.h"

#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#undef SOL_SOCKET
#undef SO_DEBUG
#undef SO_ACCEPTCONN
#undef SO_REUSEADDR
#undef SO_KEEPALIVE
#undef SO_DONTROUTE
#undef SO_BROADCAST
#undef SO_LINGER
#undef SO_OOBINLINE
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef SO_SNDTIMEO
#undef SO_RCVTIMEO
#undef SO_ERROR
#undef SO_TYPE
#undef FIONBIO
#undef FIONREAD
#undef SIOCATMARK
#undef INADDR_ANY
#undef INADDR_LOOPBACK
#undef INADDR_BROADCAST
#undef INADDR_NONE
#undef htons
#undef htonl
#undef ntohs
#undef ntohl
#undef h_addr
#undef SOMAXCONN

namespace ce {

using SOCKET = UINT_PTR;
using u_char = unsigned char;
using u_short = unsigned short;
using u_int = unsigned int;
using u_long = ULONG;  // 32 bits, as on the device

inline const SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;
// listen's backlog: as many connections as the platform can queue.
inline constexpr int SOMAXCONN = 0x7fffffff;

inline constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

// --- Winsock error numbers ------------------------------------------------------
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSANO_DATA = 11004;

// --- constants ----------------------------------------------------------------------
// AF_INET, SOCK_STREAM, SOCK_DGRAM, IPPROTO_TCP, IPPROTO_UDP, MSG_PEEK and
// TCP_NODELAY have the same values on the host and are taken from there.
inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_DEBUG = 0x0001;
inline constexpr int SO_ACCEPTCONN = 0x0002;
inline constexpr int SO_REUSEADDR = 0x0004;
inline constexpr int SO_KEEPALIVE = 0x0008;
inline constexpr int SO_DONTROUTE = 0x0010;
inline constexpr int SO_BROADCAST = 0x0020;
inline constexpr int SO_LINGER = 0x0080;
inline constexpr int SO_OOBINLINE = 0x0100;
inline constexpr int SO_DONTLINGER = ~SO_LINGER;
inline constexpr int SO_SNDBUF = 0x1001;
inline constexpr int SO_RCVBUF = 0x1002;
inline constexpr int SO_SNDTIMEO = 0x1005;  // milliseconds (DWORD)
inline constexpr int SO_RCVTIMEO = 0x1006;  // milliseconds (DWORD)
inline constexpr int SO_ERROR = 0x1007;
inline constexpr int SO_TYPE = 0x1008;
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;
inline constexpr long FIONBIO = static_cast<long>(0x8004667Eu);
inline constexpr long FIONREAD = 0x4004667F;
inline constexpr long SIOCATMARK = 0x40047307;
inline constexpr u_long INADDR_ANY = 0x00000000;
inline constexpr u_long INADDR_LOOPBACK = 0x7F000001;
inline constexpr u_long INADDR_BROADCAST = 0xFFFFFFFF;
inline constexpr u_long INADDR_NONE = 0xFFFFFFFF;
inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;

// --- structures ---------------------------------------------------------------------
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

struct in_addr {
  union {
    union {
      struct {
        u_char s_b1, s_b2, s_b3, s_b4;
      } S_un_b;
      struct {
        u_short s_w1, s_w2;
      } S_un_w;
      u_long S_addr;
    } S_un;
    u_long s_addr;  // the same four bytes, network order
  };
};

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  short sin_family;
  u_short sin_port;  // network order
  in_addr sin_addr;
  char sin_zero[8];
};

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};
#define h_addr h_addr_list[0]

struct timeval {
  LONG tv_sec;
  LONG tv_usec;
};

struct linger {
  u_short l_onoff;
  u_short l_linger;
};

inline constexpr u_int FD_SETSIZE = 64;
struct fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
};

// The fd_set helpers of Winsock (an array of sockets, not a bit mask).
void FdClear(SOCKET s, fd_set* set);
void FdAdd(SOCKET s, fd_set* set);
int FdIsSet(SOCKET s, const fd_set* set);
#define FD_CLR(s, set) ::ce::FdClear((s), (set))
#define FD_SET(s, set) ::ce::FdAdd((s), (set))
#define FD_ZERO(set) (static_cast<void>((set)->fd_count = 0))
#define FD_ISSET(s, set) ::ce::FdIsSet((s), (set))

// --- byte order ---------------------------------------------------------------------
inline constexpr u_short htons(u_short v) { return static_cast<u_short>((v << 8) | (v >> 8)); }
inline constexpr u_short ntohs(u_short v) { return htons(v); }
inline constexpr u_long htonl(u_long v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}
inline constexpr u_long ntohl(u_long v) { return htonl(v); }

// --- calls ------------------------------------------------------------------------------
// Every call returns SOCKET_ERROR / INVALID_SOCKET / nullptr on failure and
// sets the error for WSAGetLastError (which is GetLastError, as on the
// device). Calls before WSAStartup fail with WSANOTINITIALISED.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);  // also wakes calls blocked on `s` (they fail with WSAEINTR)
int bind(SOCKET s, const sockaddr* name, int nameLength);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* addressLength);
int connect(SOCKET s, const sockaddr* name, int nameLength);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
// As on the device: `nfds` is ignored; a socket whose non-blocking connect
// failed is reported in `exceptfds`, not in `writefds`.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int option, const char* value, int length);
int getsockopt(SOCKET s, int level, int option, char* value, int* length);
int ioctlsocket(SOCKET s, long command, u_long* argument);
int getsockname(SOCKET s, sockaddr* name, int* nameLength);
int getpeername(SOCKET s, sockaddr* name, int* nameLength);

// The device's host name; gethostbyname knows only that name, "localhost"
// and dotted addresses (no name service is asked, so nothing leaves the
// machine). The results live per thread until the thread's next call.
int gethostname(char* name, int length);
hostent* gethostbyname(const char* name);
u_long inet_addr(const char* text);
char* inet_ntoa(in_addr address);

}  // namespace ce

// Using-declarations for code that sees the host's socket names too
// (the names would otherwise be ambiguous): write it inside your namespace.
#define PLOVEN_USE_WINSOCK      \
  using ::ce::SOCKET;           \
  using ::ce::WSADATA;          \
  using ::ce::in_addr;          \
  using ::ce::sockaddr;         \
  using ::ce::sockaddr_in;      \
  using ::ce::hostent;          \
  using ::ce::timeval;          \
  using ::ce::linger;           \
  using ::ce::fd_set;           \
  using ::ce::u_long;           \
  using ::ce::u_short;          \
  using ::ce::htons;            \
  using ::ce::htonl;            \
  using ::ce::ntohs;            \
  using ::ce::ntohl;            \
  using ::ce::socket;           \
  using ::ce::bind;             \
  using ::ce::listen;           \
  using ::ce::accept;           \
  using ::ce::connect;          \
  using ::ce::send;             \
  using ::ce::recv;             \
  using ::ce::sendto;           \
  using ::ce::recvfrom;         \
  using ::ce::select;           \
  using ::ce::shutdown;         \
  using ::ce::setsockopt;       \
  using ::ce::getsockopt;       \
  using ::ce::getsockname;      \
  using ::ce::getpeername;      \
  using ::ce::gethostname;      \
  using ::ce::gethostbyname;    \
  using ::ce::inet_addr;        \
  using ::ce::inet_ntoa;        \
  using ::ce::INADDR_ANY;       \
  using ::ce::INADDR_LOOPBACK;  \
  using ::ce::INADDR_BROADCAST; \
  using ::ce::INADDR_NONE;      \
  using ::ce::SOL_SOCKET;       \
  using ::ce::SO_REUSEADDR;     \
  using ::ce::SO_BROADCAST;     \
  using ::ce::SO_RCVTIMEO;      \
  using ::ce::SO_SNDTIMEO;      \
  using ::ce::SO_LINGER;        \
  using ::ce::SO_KEEPALIVE;     \
  using ::ce::SO_ERROR;         \
  using ::ce::FIONBIO;          \
  using ::ce::FIONREAD
