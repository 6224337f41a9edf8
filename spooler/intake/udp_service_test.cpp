/*
 * Runs the service threads against real loopback sockets of the host. SetUp configures the network
 * and starts the UDP thread, the tests play the remote host through HostUdp, and TearDown ends the
 * thread before it closes what was left open. Service and reply ports are shifted by the reserved
 * offset. Because a datagram can be lost between two service sockets, the tests repeat their sends
 * until a reply, a log line or a setting shows that one was taken.
 */
#include "spooler/intake/udp_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/port_offset.h"
#include "platform/net/net_config.h"
#include "platform/net/winsock.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/intake/peer_delivery.h"
#include "spooler/intake/service_port.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using namespace std::chrono_literals;

// Built by count, since a string made from a literal holding just a zero byte would be empty.
const std::string kNul(1, '\0');

sockaddr_in HostAddress(const char* address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = ::htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// A host's UDP socket bound to `address`:`port`.
class HostUdp {
 public:
  HostUdp(const char* address, int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in own = HostAddress(address, port);
    // Only recorded here; the tests assert on it, as a gtest ASSERT cannot be used in a
    // constructor.
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0;
  }
  ~HostUdp() { ::close(fd_); }
  bool bound() const { return bound_; }
  void SendTo(const std::string& bytes, int port) {
    const sockaddr_in to = HostAddress("127.0.0.1", port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The next datagram within `limit`, or nullopt.
  std::optional<std::string> Receive(std::chrono::milliseconds limit = 5s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A failed recv gives -1, which as a size would be huge; it becomes an empty string instead.
    return std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class UdpServiceTest : public testing::SpoolerTest {
 protected:
  void SetUp() override {
    // The address and port offset are set before the thread binds, and bTerminate is cleared
    // before it starts, or it would return at once.
    ce::host::SetNetworkConfig({0x7F000001, offset_});
    ce::WSADATA data{};
    ASSERT_EQ(ce::WSAStartup(ce::MAKEWORD(2, 2), &data), 0);
    ResetPeerList();
    shared.bTerminate = 0;
    thread_ = ce::CreateThread(nullptr, 0, ListenUDP3835Proc, nullptr, 0, nullptr);
    ASSERT_NE(thread_, nullptr);
  }
  void TearDown() override {
    shared.bTerminate = 1;
    // The thread is normally blocked in recvfrom, where it does not see bTerminate. Its socket is
    // closed once it is gone, and WSACleanup comes after that close.
    ce::TerminateThread(thread_, 0);
    ce::WaitForSingleObject(thread_, 5000);
    ce::CloseHandle(thread_);
    CloseUdpServiceSocket();
    shared.bTerminate = 0;
    ResetPeerList();
    ce::WSACleanup();
  }
  int ServicePort() const { return kUdpServicePort + offset_; }
  int ReplyPort() const { return kUdpReplyPort + offset_; }
  // Sends name queries until one is answered (the service binds its socket
  // anew for each datagram).
  std::optional<std::string> Query(HostUdp& host) {
    for (int i = 0; i < 50; ++i) {
      host.SendTo("\x11", ServicePort());
      if (auto reply = host.Receive(200ms)) return reply;
    }
    return std::nullopt;
  }
  bool Logged(const std::string& start) const {
    for (const std::string& entry : LogEntries()) {
      // With position 0 rfind compares the beginning alone, so callers may leave out the varying
      // end of a line.
      if (entry.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  // As in the peer delivery tests.
  const ce::testing::PortOffset reserved_;
  // Must stay below reserved_: members are initialised in declaration order.
  const int offset_ = reserved_.value();
  ce::HANDLE thread_ = nullptr;
};

TEST_F(UdpServiceTest, NameQueryIsAnsweredAndAnnounced) {
  HostUdp host("127.0.0.1", ReplyPort());
  ASSERT_TRUE(host.bound());
  // On loopback the announcement goes to the device's own address: the host
  // here gets the reply and the broadcast, the same bytes.
  EXPECT_EQ(Query(host), "PLOVEN-600" + kNul);
  EXPECT_EQ(host.Receive(), "PLOVEN-600" + kNul);
  EXPECT_TRUE(Logged("UDP |Receive port 3835 FROM:127.0.0.1 "));
  // The line follows the broadcast.
  for (int i = 0; i < 100 && !Logged("BROD|PLOVEN-600"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Logged("BROD|PLOVEN-600"));
}

TEST_F(UdpServiceTest, RelayCommandEmptyOversizedAndFloodsLeaveTheServiceAnswering) {
  HostUdp host("127.0.0.1", ReplyPort());
  ASSERT_TRUE(host.bound());
  ASSERT_TRUE(Query(host));
  host.Receive();  // its announcement

  // The service's socket is made anew for each datagram: one that comes
  // while it handles another is lost, so the command is repeated.
  HostUdp relay("127.0.0.51", 0);
  for (int i = 0; i < 100 && RelayAddress() != "127.0.0.51"; ++i) {
    relay.SendTo("\x12", ServicePort());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(RelayAddress(), "127.0.0.51");

  // The two spaces are the one after the sender and the one that opens the byte count, with the
  // empty text between them.
  for (int i = 0; i < 100 && !Logged("UDP |Receive port 3835 FROM:127.0.0.1  (0 b)"); ++i) {
    host.SendTo("", ServicePort());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(Logged("UDP |Receive port 3835 FROM:127.0.0.1  (0 b)"));

  // 600 bytes exceed the 512-byte buffer, so the receive fails with WSAEMSGSIZE, 10040.
  for (int i = 0; i < 100 && !Logged("ERR1|err=10040"); ++i) {
    host.SendTo(std::string(600, 'o'), ServicePort());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(Logged("ERR1|err=10040"));

  // Neither kind is answered: 700 bytes exceed the buffer and 13 is no command, so what still
  // arrives afterwards belongs to the earlier queries.
  for (int i = 0; i < 2000; ++i)
    host.SendTo(i % 2 ? std::string(700, 'f') : std::string("\x13junk"), ServicePort());
  // Whatever of the flood was taken, the service answers afterwards.
  std::this_thread::sleep_for(100ms);
  // Drains late replies and announcements, which could pass for the answer to the next query.
  while (host.Receive(300ms)) {
  }
  EXPECT_EQ(Query(host), "PLOVEN-600" + kNul);
}

// The service port thread, with a host that connects and sends nothing.
TEST_F(UdpServiceTest, ServicePortLetsASilentHostGoAndServesTheNext) {
  ce::HANDLE service = ce::CreateThread(nullptr, 0, ListenTCP3851Proc, nullptr, 0, nullptr);
  const auto connect = [&](int* fd) {
    *fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = HostAddress("127.0.0.1", kServicePort + offset_);
    return ::connect(*fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  };
  int silent = -1;
  // Retried for about three seconds, until the new thread is listening.
  for (int i = 0; i < 300 && !connect(&silent); ++i) {
    ::close(silent);
    std::this_thread::sleep_for(10ms);
  }
  int asking = -1;
  ASSERT_TRUE(connect(&asking));
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  const std::string list("\x02\x00\x07\x03\x00\x05\x03\x00\x00\x03\x04", 11);
  ::send(asking, list.data(), list.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[256];
  for (;;) {
    pollfd p{asking, POLLIN, 0};
    // Fifteen seconds leave the service time to give up on the silent host first; a closed
    // connection ends the loop normally.
    if (::poll(&p, 1, 15000) <= 0) break;
    const ssize_t n = ::recv(asking, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // Equal to the request except for the sixth byte, 00 instead of 05.
  EXPECT_EQ(reply, std::string("\x02\x00\x07\x03\x00\x00\x03\x00\x00\x03\x04", 11));
  ::close(silent);
  ::close(asking);
  ce::TerminateThread(service, 0);
  ce::WaitForSingleObject(service, 5000);
  ce::CloseHandle(service);
}

}  // namespace
}  // namespace spooler
