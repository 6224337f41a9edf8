// Winsock over loopback only.
#include "platform/net/winsock.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/fs.h"
#include "platform/kernel/device_clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/net/net_config.h"

namespace {

using ce::FALSE;
using ce::SOCKET_ERROR;
using ce::TRUE;
using ce::WAIT_OBJECT_0;

// An upper limit in milliseconds for things that should happen almost at once. A passing test does
// not wait it out; a broken one fails after ten seconds instead of hanging.
constexpr ce::DWORD kSoon = 10000;

// Both arguments are in host byte order and are swapped here, so 0xC0000207 can be read off as
// 192.0.2.7.
ce::sockaddr_in Address(ce::u_long hostOrderAddress, ce::u_short port) {
  ce::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = ce::htons(port);
  a.sin_addr.s_addr = ce::htonl(hostOrderAddress);
  return a;
}

// The result points into the argument, so callers keep the address in a named variable for as long
// as the pointer is used.
const ce::sockaddr* Raw(const ce::sockaddr_in& a) { return reinterpret_cast<const ce::sockaddr*>(&a); }

class Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set afresh for each test, so one that changes the address or offset need not put it back for
    // the next.
    ce::host::SetNetworkConfig({0x7F000001, 0});
    ce::WSADATA data;
    ASSERT_EQ(ce::WSAStartup(ce::MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, ce::MAKEWORD(2, 2));
  }
  // Balances the WSAStartup in SetUp. WinsockStartup needs the count back at zero, so a missing
  // cleanup here would break that test.
  void TearDown() override { ce::WSACleanup(); }

  // A listening socket on the device's address; its device port in *port.
  ce::SOCKET Listener(ce::u_short* port) {
    // Port 0 lets the host choose a free port, which getsockname then reads back, so tests do not
    // collide on fixed numbers. The checks are EXPECT because an ASSERT can only be used in a
    // function that returns void.
    ce::SOCKET s = ce::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, ce::INVALID_SOCKET);
    auto any = Address(ce::INADDR_ANY, 0);
    EXPECT_EQ(ce::bind(s, Raw(any), sizeof any), 0);
    EXPECT_EQ(ce::listen(s, 2), 0);
    ce::sockaddr_in bound{};
    int length = sizeof bound;
    EXPECT_EQ(ce::getsockname(s, reinterpret_cast<ce::sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ce::ntohl(bound.sin_addr.s_addr), ce::host::CurrentNetworkConfig().listenAddress)
        << "INADDR_ANY binds the listen address";
    *port = ce::ntohs(bound.sin_port);
    return s;
  }

  // The connect is blocking but does not need a waiting accept: the host finishes the handshake
  // while the connection sits in the listener's backlog. That lets one thread connect first and
  // accept afterwards.
  ce::SOCKET Connected(ce::u_short port) {
    ce::SOCKET c = ce::socket(AF_INET, SOCK_STREAM, 0);
    auto to = Address(ce::INADDR_LOOPBACK, port);
    EXPECT_EQ(ce::connect(c, Raw(to), sizeof to), 0) << ce::WSAGetLastError();
    return c;
  }

  // Binds to port 0 as Listener does and reports the chosen port. A datagram socket can receive as
  // soon as it is bound.
  ce::SOCKET Udp(ce::u_short* port) {
    ce::SOCKET s = ce::socket(AF_INET, SOCK_DGRAM, 0);
    auto any = Address(ce::INADDR_ANY, 0);
    EXPECT_EQ(ce::bind(s, Raw(any), sizeof any), 0);
    ce::sockaddr_in bound{};
    int length = sizeof bound;
    ce::getsockname(s, reinterpret_cast<ce::sockaddr*>(&bound), &length);
    *port = ce::ntohs(bound.sin_port);
    return s;
  }

  // A fixture member is built before SetUp and destroyed after TearDown, so it outlasts every
  // socket call of the test.
  ce::testing::TempDeviceRoot root;
};

TEST_F(Sockets, TcpTransferAndOrderlyClose) {
  ce::u_short port;
  ce::SOCKET listener = Listener(&port);
  ce::SOCKET client = Connected(port);
  ce::sockaddr_in peer{};
  int peerLength = sizeof peer;
  ce::SOCKET server = ce::accept(listener, reinterpret_cast<ce::sockaddr*>(&peer), &peerLength);
  ASSERT_NE(server, ce::INVALID_SOCKET);
  EXPECT_STREQ(ce::inet_ntoa(peer.sin_addr), "127.0.0.1");

  // The whole job is sent before the same thread first calls recv, so the host's socket buffers
  // have to hold all 100000 bytes. A much larger job would leave send waiting for a reader that
  // never comes.
  std::string job(100000, 'J');
  EXPECT_EQ(ce::send(client, job.data(), static_cast<int>(job.size()), 0), static_cast<int>(job.size()));
  // Closing right after send must not drop what is still in transit: the server reads every byte
  // first and only then gets 0.
  EXPECT_EQ(ce::closesocket(client), 0);
  std::string received;
  char block[4096];
  int n;
  while ((n = ce::recv(server, block, sizeof block, 0)) > 0) received.append(block, n);
  EXPECT_EQ(n, 0) << "peer close reads as 0";
  EXPECT_EQ(received, job);
  ce::closesocket(server);
  ce::closesocket(listener);
  // The first close removed the handle, so the second finds no socket under the value and fails
  // without closing anything else.
  EXPECT_EQ(ce::closesocket(listener), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAENOTSOCK);
}

TEST_F(Sockets, SocketsAreKernelHandles) {
  ce::u_short port;
  ce::SOCKET listener = Listener(&port);
  ce::SOCKET client = Connected(port);
  ce::SOCKET server = ce::accept(listener, nullptr, nullptr);
  ce::DWORD done = 0;
  // WriteFile and ReadFile take the SOCKET cast to a HANDLE, which works because socket registers
  // its object in the same handle table as other kernel objects.
  EXPECT_TRUE(ce::WriteFile(reinterpret_cast<ce::HANDLE>(client), "LPT", 3, &done, nullptr));
  EXPECT_EQ(done, 3u);
  // Zeroed so that the three bytes read are followed by a terminator for the string comparison.
  char buffer[8] = {};
  EXPECT_TRUE(ce::ReadFile(reinterpret_cast<ce::HANDLE>(server), buffer, 3, &done, nullptr));
  EXPECT_STREQ(buffer, "LPT");
  EXPECT_TRUE(ce::CloseHandle(reinterpret_cast<ce::HANDLE>(client)));
  // CloseHandle alone has ended the socket, without closesocket, so a later send on the same value
  // fails.
  EXPECT_EQ(ce::send(client, "x", 1, 0), SOCKET_ERROR);
  ce::closesocket(server);
  ce::closesocket(listener);
}

TEST_F(Sockets, PortsAreOffsetAndOnlyTheDevicesAddressCanBeBound) {
  // Find a free host port P; the device binds P − offset.
  ce::u_short hostPort;
  // The offset is still 0 here, so the port Listener reports is the host's own number. Closing the
  // probe frees it for the bind below.
  ce::SOCKET probe = Listener(&hostPort);
  ce::closesocket(probe);
  const int offset = 7;
  // From here on device and host numbers differ by 7. If the probe got host port 40007, the device
  // binds 40000 and the host socket still ends up on 40007.
  ce::host::SetNetworkConfig({0x7F000001, offset});
  ce::SOCKET s = ce::socket(AF_INET, SOCK_STREAM, 0);
  auto any = Address(ce::INADDR_ANY, static_cast<ce::u_short>(hostPort - offset));
  ASSERT_EQ(ce::bind(s, Raw(any), sizeof any), 0);
  ASSERT_EQ(ce::listen(s, 2), 0);
  ce::sockaddr_in bound{};
  int length = sizeof bound;
  ce::getsockname(s, reinterpret_cast<ce::sockaddr*>(&bound), &length);
  EXPECT_EQ(ce::ntohs(bound.sin_port), hostPort - offset) << "the device sees its own port";

  // A host program connects to the offset port …
  int hostClient = ::socket(AF_INET, SOCK_STREAM, 0);
  ::sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ::htons(hostPort);
  to.sin_addr.s_addr = ::htonl(0x7F000001);
  // No accept follows. Completing the handshake is enough to show that the host port is the right
  // one, and the backlog of 2 has room for this connection and the device's own.
  EXPECT_EQ(::connect(hostClient, reinterpret_cast<::sockaddr*>(&to), sizeof to), 0);
  ::close(hostClient);
  // … and the device connects to its own port numbers.
  ce::SOCKET deviceClient = Connected(static_cast<ce::u_short>(hostPort - offset));
  ce::closesocket(deviceClient);
  ce::closesocket(s);

  ce::SOCKET unbound = ce::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(ce::listen(unbound, 2), SOCKET_ERROR) << "listening unbound would listen on every host address";
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEINVAL);
  ce::closesocket(unbound);

  ce::SOCKET other = ce::socket(AF_INET, SOCK_DGRAM, 0);
  auto foreign = Address(0x0A010203, 0);
  EXPECT_EQ(ce::bind(other, Raw(foreign), sizeof foreign), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEADDRNOTAVAIL);
  ce::closesocket(other);
}

TEST_F(Sockets, BroadcastsStayOnTheListenNetwork) {
  ce::u_short port;
  ce::SOCKET receiver = Udp(&port);
  ce::SOCKET sender = ce::socket(AF_INET, SOCK_DGRAM, 0);
  auto everyone = Address(ce::INADDR_BROADCAST, port);
  // Eleven bytes are the ten characters and the terminator, so the receiver's buffer can be
  // compared as a string.
  EXPECT_EQ(ce::sendto(sender, "PLOVEN-600", 11, 0, Raw(everyone), sizeof everyone), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEACCES) << "broadcast without SO_BROADCAST";
  ce::BOOL on = ce::TRUE;
  ASSERT_EQ(
      ce::setsockopt(sender, ce::SOL_SOCKET, ce::SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on),
      0);
  EXPECT_EQ(ce::sendto(sender, "PLOVEN-600", 11, 0, Raw(everyone), sizeof everyone), 11);

  char buffer[512] = {};
  ce::sockaddr_in from{};
  int fromLength = sizeof from;
  // The limit keeps a lost broadcast from blocking the test for good; recvfrom would then fail the
  // assertion after kSoon.
  ce::DWORD timeout = kSoon;
  ce::setsockopt(receiver, ce::SOL_SOCKET, ce::SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
  ASSERT_EQ(
      ce::recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<ce::sockaddr*>(&from), &fromLength),
      11);
  EXPECT_STREQ(buffer, "PLOVEN-600");
  EXPECT_STREQ(ce::inet_ntoa(from.sin_addr), "127.0.0.1") << "the broadcast came over loopback";
  ce::closesocket(sender);
  ce::closesocket(receiver);
}

TEST_F(Sockets, ADeviceOnLoopbackReachesNoOtherNetwork) {
  // Refused before anything is sent: no packet leaves the machine.
  ce::SOCKET tcp = ce::socket(AF_INET, SOCK_STREAM, 0);
  // The address is from a range reserved for documentation. The error comes from the address
  // checks that connect and sendto make before their host calls, so the result does not depend on
  // the machine's routes.
  auto peer = Address(0xC0000207, 3850);  // 192.0.2.7
  EXPECT_EQ(ce::connect(tcp, Raw(peer), sizeof peer), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEHOSTUNREACH);
  ce::closesocket(tcp);
  ce::SOCKET udp = ce::socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(ce::sendto(udp, "x", 1, 0, Raw(peer), sizeof peer), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEHOSTUNREACH);

  ce::closesocket(udp);
}

TEST_F(Sockets, WhatTheDeviceSendsComesFromItsOwnAddress) {
  ce::host::SetNetworkConfig({0x7F000002, 0});  // another loopback address than the host's default
  ce::u_short port;
  ce::SOCKET receiver = Udp(&port);
  ce::SOCKET udp = ce::socket(AF_INET, SOCK_DGRAM, 0);
  auto to = Address(0x7F000002, port);
  // The sender was never bound. sendto gives it the device's address first; otherwise the host
  // would choose the source.
  ASSERT_EQ(ce::sendto(udp, "x", 1, 0, Raw(to), sizeof to), 1);
  char byte;
  ce::sockaddr_in from{};
  int fromLength = sizeof from;
  ASSERT_EQ(ce::recvfrom(receiver, &byte, 1, 0, reinterpret_cast<ce::sockaddr*>(&from), &fromLength), 1);
  EXPECT_STREQ(ce::inet_ntoa(from.sin_addr), "127.0.0.2");

  ce::u_short tcpPort;
  ce::SOCKET listener = Listener(&tcpPort);
  ce::SOCKET client = ce::socket(AF_INET, SOCK_STREAM, 0);
  auto server = Address(0x7F000002, tcpPort);
  ASSERT_EQ(ce::connect(client, Raw(server), sizeof server), 0) << ce::WSAGetLastError();
  ce::sockaddr_in own{};
  int length = sizeof own;
  // The client was not bound by the test either, so the address read here is the one connect gave
  // it.
  ASSERT_EQ(ce::getsockname(client, reinterpret_cast<ce::sockaddr*>(&own), &length), 0);
  EXPECT_STREQ(ce::inet_ntoa(own.sin_addr), "127.0.0.2");
  ce::closesocket(client);
  ce::closesocket(listener);
  ce::closesocket(udp);
  ce::closesocket(receiver);
}

TEST_F(Sockets, DatagramErrors) {
  ce::u_short port;
  ce::SOCKET receiver = Udp(&port);
  ce::SOCKET again = ce::socket(AF_INET, SOCK_DGRAM, 0);
  auto same = Address(ce::INADDR_ANY, port);
  // The second bind must fail because address reuse is switched on for stream sockets only; two
  // datagram sockets cannot share the port.
  EXPECT_EQ(ce::bind(again, Raw(same), sizeof same), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEADDRINUSE);
  ce::closesocket(again);

  // Short on purpose, since this receive is meant to run into its limit. The option is in
  // milliseconds and reads back unchanged.
  ce::DWORD timeout = 100;
  ce::setsockopt(receiver, ce::SOL_SOCKET, ce::SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
  char buffer[4];
  EXPECT_EQ(ce::recv(receiver, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAETIMEDOUT);
  ce::DWORD readBack = 0;
  int length = sizeof readBack;
  ce::getsockopt(receiver, ce::SOL_SOCKET, ce::SO_RCVTIMEO, reinterpret_cast<char*>(&readBack), &length);
  EXPECT_EQ(readBack, 100u);

  ce::SOCKET sender = ce::socket(AF_INET, SOCK_DGRAM, 0);
  auto to = Address(ce::INADDR_LOOPBACK, port);
  ce::sendto(sender, "too long", 8, 0, Raw(to), sizeof to);
  // The limit is raised again before the receive that should succeed, so a slow machine does not
  // turn the expected WSAEMSGSIZE into a timeout.
  timeout = kSoon;
  ce::setsockopt(receiver, ce::SOL_SOCKET, ce::SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
  ce::u_long pending = 0;
  // Polls until the datagram has arrived, for about five seconds at most (1000 rounds of 5 ms).
  // Once 8 bytes are pending, the recv below has its datagram and tests only the truncation.
  for (int i = 0; i < 1000 && pending == 0; ++i) {
    ce::ioctlsocket(receiver, ce::FIONREAD, &pending);
    if (pending == 0) ce::Sleep(5);
  }
  EXPECT_EQ(pending, 8u);
  // Eight bytes meet a buffer of four: the call reports an error although the first four bytes
  // were delivered.
  EXPECT_EQ(ce::recv(receiver, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEMSGSIZE);
  EXPECT_EQ(std::string(buffer, 4), "too ") << "the buffer holds the first part";
  ce::closesocket(sender);
  ce::closesocket(receiver);
}

TEST_F(Sockets, NonBlockingCallsAndSelect) {
  ce::u_short port;
  ce::SOCKET listener = Listener(&port);
  ce::u_long on = 1;
  ASSERT_EQ(ce::ioctlsocket(listener, ce::FIONBIO, &on), 0);
  EXPECT_EQ(ce::accept(listener, nullptr, nullptr), ce::INVALID_SOCKET);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEWOULDBLOCK);

  ce::SOCKET client = ce::socket(AF_INET, SOCK_STREAM, 0);
  ce::ioctlsocket(client, ce::FIONBIO, &on);
  auto to = Address(ce::INADDR_LOOPBACK, port);
  // Over loopback the connect may finish at once or still be under way. Both are right, so the
  // error is checked only when the call failed, and select below settles the outcome either way.
  int rc = ce::connect(client, Raw(to), sizeof to);
  if (rc == SOCKET_ERROR) {
    EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEWOULDBLOCK);
  }
  ce::fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(client, &writable);
  FD_SET(client, &failed);
  // One select call after another can use this value, because select takes the limit through a
  // pointer to const and leaves it at ten seconds.
  ce::timeval wait{10, 0};
  // For a connecting socket, writable means established. The count is 1 because the socket shows
  // up in only one of the two sets.
  EXPECT_EQ(ce::select(0, nullptr, &writable, &failed, &wait), 1);
  EXPECT_TRUE(FD_ISSET(client, &writable));
  EXPECT_FALSE(FD_ISSET(client, &failed));

  ce::fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  EXPECT_EQ(ce::select(0, &readable, nullptr, nullptr, &wait), 1) << "a pending connection makes it readable";
  ce::SOCKET server = ce::accept(listener, nullptr, nullptr);
  ASSERT_NE(server, ce::INVALID_SOCKET);
  char byte;
  // Nothing is sent to the server socket, so this read would hang if the mode had not been copied
  // from the listener.
  EXPECT_EQ(ce::recv(server, &byte, 1, 0), SOCKET_ERROR) << "an accepted socket inherits non-blocking";
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEWOULDBLOCK);

  FD_ZERO(&readable);
  FD_SET(server, &readable);
  ce::timeval none{0, 0};
  // A limit of zero makes select look once and return. Sockets that are not ready are taken out of
  // the set, which leaves fd_count at 0.
  EXPECT_EQ(ce::select(0, &readable, nullptr, nullptr, &none), 0);
  EXPECT_EQ(readable.fd_count, 0u);
  // With no set at all select fails with WSAEINVAL; it cannot be used as a sleep.
  EXPECT_EQ(ce::select(0, nullptr, nullptr, nullptr, &none), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEINVAL);
  ce::closesocket(server);
  ce::closesocket(client);
  ce::closesocket(listener);
}

TEST_F(Sockets, AFailedNonBlockingConnectIsExceptionalNotWritable) {
  ce::u_short port;
  ce::SOCKET probe = Listener(&port);
  ce::closesocket(probe);  // nobody listens there now
  ce::SOCKET client = ce::socket(AF_INET, SOCK_STREAM, 0);
  ce::u_long on = 1;
  ce::ioctlsocket(client, ce::FIONBIO, &on);
  auto to = Address(ce::INADDR_LOOPBACK, port);
  int rc = ce::connect(client, Raw(to), sizeof to);
  ASSERT_EQ(rc, SOCKET_ERROR);
  int error = ce::WSAGetLastError();
  // The refusal can arrive during connect or only later. In the second case select reports the
  // socket as failed and SO_ERROR supplies the reason, so both paths end with the same code in
  // error.
  if (error == ce::WSAEWOULDBLOCK) {
    ce::fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(client, &writable);
    FD_SET(client, &failed);
    ce::timeval wait{10, 0};
    EXPECT_EQ(ce::select(0, nullptr, &writable, &failed, &wait), 1);
    EXPECT_FALSE(FD_ISSET(client, &writable));
    EXPECT_TRUE(FD_ISSET(client, &failed));
    int soError = 0, length = sizeof soError;
    ce::getsockopt(client, ce::SOL_SOCKET, ce::SO_ERROR, reinterpret_cast<char*>(&soError), &length);
    error = soError;
  }
  EXPECT_EQ(error, ce::WSAECONNREFUSED);
  ce::closesocket(client);

  ce::SOCKET blocking = ce::socket(AF_INET, SOCK_STREAM, 0);
  // The blocking path waits inside connect and reads SO_ERROR itself, so the program gets
  // WSAECONNREFUSED directly and not through select.
  EXPECT_EQ(ce::connect(blocking, Raw(to), sizeof to), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAECONNREFUSED);
  ce::closesocket(blocking);
}

TEST_F(Sockets, AResetConnectionReportsConnReset) {
  ce::u_short port;
  ce::SOCKET listener = Listener(&port);
  ce::SOCKET client = Connected(port);
  ce::SOCKET server = ce::accept(listener, nullptr, nullptr);
  // Linger switched on with a time of zero makes the close send a reset in place of an orderly
  // end, so the peer sees an error where it would otherwise read 0.
  ce::linger abort{1, 0};
  ce::setsockopt(client, ce::SOL_SOCKET, ce::SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  ce::closesocket(client);
  char byte;
  EXPECT_EQ(ce::recv(server, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAECONNRESET);
  ce::closesocket(server);
  ce::closesocket(listener);
}

TEST_F(Sockets, ARestartedProgramRebindsItsPortAtOnce) {
  ce::u_short port;
  ce::SOCKET listener = Listener(&port);
  ce::SOCKET client = Connected(port);
  ce::SOCKET server = ce::accept(listener, nullptr, nullptr);
  ce::closesocket(server);  // the server side closes first and lingers in TIME_WAIT
  char byte;
  // Waits until the server's close has reached the client. Only then does the client close, which
  // makes sure the server side was first and is the one that keeps the port in TIME_WAIT.
  ce::recv(client, &byte, 1, 0);
  ce::closesocket(client);
  ce::closesocket(listener);
  ce::SOCKET again = ce::socket(AF_INET, SOCK_STREAM, 0);
  auto any = Address(ce::INADDR_ANY, port);
  // Succeeds because bind sets the host's reuse option on stream sockets; without it the lingering
  // connection would hold the port.
  EXPECT_EQ(ce::bind(again, Raw(any), sizeof any), 0) << ce::WSAGetLastError();
  ce::closesocket(again);
}

// Shared by a test and the thread it starts. It lives on the test's stack, so the thread must have
// ended before it goes out of scope. The event is manual-reset and starts unset, and the test
// closes it.
struct Blocked {
  ce::SOCKET socket;
  std::atomic<int> result{0};
  std::atomic<int> error{0};
  ce::HANDLE started = ce::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

// The event is set just before the blocking call, so it says that the thread is about to block,
// not that it has. The error is read on this thread straight after the call, because the last
// error belongs to the thread.
ce::DWORD BlockInRecvFrom(ce::LPVOID p) {
  auto* b = static_cast<Blocked*>(p);
  ce::SetEvent(b->started);
  char buffer[512];
  b->result = ce::recvfrom(b->socket, buffer, sizeof buffer, 0, nullptr, nullptr);
  b->error = ce::WSAGetLastError();
  return 0;
}

ce::DWORD BlockInAccept(ce::LPVOID p) {
  auto* b = static_cast<Blocked*>(p);
  ce::SetEvent(b->started);
  // The returned SOCKET is reduced to -1 or 0, so that a failure compares equal to SOCKET_ERROR
  // just as it does for recvfrom.
  b->result = ce::accept(b->socket, nullptr, nullptr) == ce::INVALID_SOCKET ? -1 : 0;
  b->error = ce::WSAGetLastError();
  return 0;
}

ce::DWORD BlockInSelect(ce::LPVOID p) {
  auto* b = static_cast<Blocked*>(p);
  ce::SetEvent(b->started);
  ce::fd_set readable;
  FD_ZERO(&readable);
  FD_SET(b->socket, &readable);
  // A limit of 1000 seconds is far beyond kSoon, so the call cannot end by itself while the test
  // is watching.
  ce::timeval wait{1000, 1};
  b->result = ce::select(0, &readable, nullptr, nullptr, &wait);
  return 0;
}

TEST_F(Sockets, ClosesocketWakesACallBlockedOnTheSocket) {
  ce::u_short port;
  for (auto routine : {BlockInRecvFrom, BlockInAccept}) {
    Blocked blocked;
    blocked.socket = routine == BlockInAccept ? Listener(&port) : Udp(&port);
    ce::HANDLE thread = ce::CreateThread(nullptr, 0, routine, &blocked, 0, nullptr);
    ce::WaitForSingleObject(blocked.started, kSoon);
    // The event fires shortly before the call blocks; the pause gives the thread time to get into
    // it.
    ce::Sleep(50);
    ce::closesocket(blocked.socket);
    EXPECT_EQ(ce::WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
    EXPECT_EQ(blocked.result.load(), SOCKET_ERROR);
    // The blocked call ends with WSAEINTR, which tells a close during the wait apart from a call
    // made on a socket that was closed beforehand.
    EXPECT_EQ(blocked.error.load(), ce::WSAEINTR);
    ce::CloseHandle(thread);
    ce::CloseHandle(blocked.started);
  }
}

TEST_F(Sockets, TerminateThreadEndsAThreadBlockedInSocketCalls) {
  ce::u_short port;
  for (auto routine : {BlockInRecvFrom, BlockInAccept, BlockInSelect}) {
    Blocked blocked;
    blocked.socket = routine == BlockInRecvFrom ? Udp(&port) : Listener(&port);
    // A marker that none of the routines stores. If it is still there at the end, the thread was
    // ended inside the call and never ran the line after it.
    blocked.result = 12345;
    ce::HANDLE thread = ce::CreateThread(nullptr, 0, routine, &blocked, 0, nullptr);
    ce::WaitForSingleObject(blocked.started, kSoon);
    ce::Sleep(50);
    EXPECT_TRUE(ce::TerminateThread(thread, 18));
    ce::DWORD code = 0;
    // The exit code is read without waiting for the thread, so TerminateThread must have taken
    // effect by the time it returns.
    ce::GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 18u);
    EXPECT_EQ(blocked.result.load(), 12345) << "the call returned instead of ending the thread";
    // The ended thread was still using the socket inside its call. Closing it successfully shows
    // that the handle stayed valid for the rest of the process.
    EXPECT_EQ(ce::closesocket(blocked.socket), 0) << "the socket outlives the ended thread";
    ce::CloseHandle(thread);
    ce::CloseHandle(blocked.started);
  }
}

TEST_F(Sockets, NamesAndAddresses) {
  EXPECT_EQ(ce::inet_addr("192.168.1.10"), ce::htonl(0xC0A8010A));
  EXPECT_EQ(ce::inet_addr("not an address"), ce::INADDR_NONE);
  EXPECT_EQ(ce::inet_addr(""), ce::INADDR_NONE);
  ce::in_addr a{};
  a.S_un.S_addr = ce::htonl(0x0A010203);
  EXPECT_STREQ(ce::inet_ntoa(a), "10.1.2.3");
  // Addresses are stored in network order, so the first byte in memory is the leftmost number, 10.
  EXPECT_EQ(a.S_un.S_un_b.s_b1, 10);
  EXPECT_EQ(ce::htons(0x1234), 0x3412);

  char name[256];
  ASSERT_EQ(ce::gethostname(name, sizeof name), 0);
  ce::hostent* own = ce::gethostbyname(name);
  ASSERT_NE(own, nullptr);
  ce::in_addr first;
  std::memcpy(&first, own->h_addr, 4);
  EXPECT_STREQ(ce::inet_ntoa(first), "127.0.0.1") << "the host name is the listen address";
  // The list ends with a null pointer, so a null second entry means that the device has exactly
  // one address.
  EXPECT_EQ(own->h_addr_list[1], nullptr);
  EXPECT_EQ(ce::gethostbyname("printer.example.com"), nullptr) << "no name service is asked";
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAHOST_NOT_FOUND);
  // Two bytes are too few for the name and its terminator, and the call reports this instead of
  // cutting the name short.
  EXPECT_EQ(ce::gethostname(name, 2), SOCKET_ERROR);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSAEFAULT);
}

// Timeouts that face a host on the network stay host time when the device's
// own clocks run faster: a 200 ms select or receive limit at speed 50 still
// waits 200 ms of host time.
TEST_F(Sockets, HostFacingTimeoutsIgnoreTheDeviceSpeed) {
  ce::host::SetDeviceSpeed(50);
  ce::u_short port;
  ce::SOCKET receiver = Udp(&port);
  // If the limit were scaled by the speed, 200 ms would shrink to 4 ms of host time, far below the
  // 195 ms checked for. The 5 ms of slack allows for timer rounding.
  const ce::DWORD timeout = 200;
  ce::setsockopt(receiver, ce::SOL_SOCKET, ce::SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
  auto hostMs = [](const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  EXPECT_GE(hostMs([&] {
              ce::fd_set readable;
              FD_ZERO(&readable);
              FD_SET(receiver, &readable);
              // The second field counts microseconds, so 200000 is the same 200 ms as the receive
              // limit.
              const ce::timeval limit{0, 200000};
              EXPECT_EQ(ce::select(0, &readable, nullptr, nullptr, &limit), 0);
            }),
            195);
  EXPECT_GE(hostMs([&] {
              char byte;
              EXPECT_EQ(ce::recv(receiver, &byte, 1, 0), SOCKET_ERROR);
            }),
            195);
  ce::closesocket(receiver);
  // SetUp does not reset the speed, so it is put back here; later tests would otherwise run with a
  // fast device clock.
  ce::host::SetDeviceSpeed(1);
}

// Uses no fixture, because it needs a start-up count of zero. The failed cleanup must not push the
// count below zero, and the refused version 0.0 does not raise it, so the test leaves the count as
// it found it.
TEST(WinsockStartup, IsNeededBeforeAnyCall) {
  EXPECT_EQ(ce::socket(AF_INET, SOCK_STREAM, 0), ce::INVALID_SOCKET);
  EXPECT_EQ(ce::WSAGetLastError(), ce::WSANOTINITIALISED);
  EXPECT_EQ(ce::WSACleanup(), SOCKET_ERROR);
  ce::WSADATA data;
  EXPECT_EQ(ce::WSAStartup(ce::MAKEWORD(0, 0), &data), ce::WSAVERNOTSUPPORTED);
}

}  // namespace
