/*
 * Runs the delivery and list code against real loopback sockets, with host threads playing the
 * peers and the relay. A delivery test writes the list file, loads it, starts HostPeers at offset
 * ports, sends a block, then checks the frames received, the log and the rewritten counts. The
 * service-port tests skip the network and hand request bytes straight to the handler. The peer
 * list is global, so the fixture empties it before and after each test.
 */
#include "spooler/intake/peer_delivery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/kernel/testing/port_offset.h"
#include "platform/net/net_config.h"
#include "platform/net/winsock.h"
#include "spooler/base/event_log.h"
#include "spooler/intake/service_port.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using namespace std::chrono_literals;

const std::string kNul(1, '\0');

// A peer on the host: listens on `address`:`port` and answers each
// connection as `answer` says (nullptr: accepts and never answers).
class HostPeer {
 public:
  HostPeer(const char* address, int port, std::function<std::string(const std::string&)> answer)
      : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The host's SOL_SOCKET and SO_REUSEADDR (the Winsock header replaces
    // their names).
    const int on = 1;
    ::setsockopt(fd_, 1, 2, &on, sizeof on);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = ::htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &own.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 && ::listen(fd_, 4) == 0;
    // Started last: a bound socket already listens by then, so a delivery right after construction
    // can connect, and Serve finds its members ready.
    thread_ = std::thread([this] { Serve(); });
  }
  ~HostPeer() {
    // Serve polls fd_ until it sees stop_, so the thread is joined before the descriptor is
    // closed.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string frame;
      char buffer[8192];
      for (;;) {
        pollfd c{connection, POLLIN, 0};
        // Ends a frame whose length is never reached. The relay's raw "hello relay" has "el" in
        // bytes 7 and 8, read as a length of 25964, so there the read stops when the sender closes
        // or after 300 ms of silence.
        if (::poll(&c, 1, 300) <= 0) break;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        frame.append(buffer, static_cast<std::size_t>(n));
        // Ten bytes of head and the end byte make 11, plus the length in bytes 7 and 8: "abc" is
        // complete at 14 bytes.
        if (frame.size() >= 11 && frame.size() >= 11u + (static_cast<unsigned char>(frame[7]) << 8 |
                                                         static_cast<unsigned char>(frame[8])))
          break;
      }
      {
        // Stored before the answer is sent, so a test finds an answered frame as soon as
        // DeliverBlock has returned.
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
      }
      if (answer_) {
        const std::string reply = answer_(frame);
        ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Until the device has read it.
        pollfd c{connection, POLLIN, 0};
        ::poll(&c, 1, 3000);
      } else {
        while (!stop_) std::this_thread::sleep_for(20ms);  // accepted, never answered
      }
      ::close(connection);
    }
  }

  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::function<std::string(const std::string&)> answer_;
  std::mutex mutex_;
  std::vector<std::string> frames_;
  std::thread thread_;
};

std::string Answer(const std::string&) { return std::string("\x02\x00\x01\x03\x00\x07", 6); }

class PeerDeliveryTest : public testing::SpoolerTest {
 protected:
  void SetUp() override {
    ce::host::SetNetworkConfig({0x7F000001, offset_});
    ce::WSADATA data{};
    ASSERT_EQ(ce::WSAStartup(ce::MAKEWORD(2, 2), &data), 0);
    // fopen creates no folders, and saving returns quietly when the file cannot be opened, so the
    // folder must exist first.
    std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash");
    ResetPeerList();
  }
  void TearDown() override {
    ResetPeerList();
    ce::WSACleanup();
  }
  std::string ListFile() const { return ReadFile("ResidentFlash/BCS_IP_list.txt"); }
  bool Logged(const std::string& code, const std::string& text) const {
    for (const std::string& entry : LogEntries()) {
      if (entry == code + "|" + text) return true;
    }
    return false;
  }
  int PeerPort() const { return kPeerPort + offset_; }

  // Below the host's ephemeral ports; the five device ports these tests use
  // never meet those of another test process.
  const ce::testing::PortOffset reserved_;
  // Initialised from reserved_, so it must stay declared after it: members are initialised in
  // declaration order.
  const int offset_ = reserved_.value();
};

TEST_F(PeerDeliveryTest, FramesCarryEachPeersCountAndAnsweredCountsAreSaved) {
  WriteFile("ResidentFlash/BCS_IP_list.txt", "1 127.0.0.21\n5 127.0.0.22\n");
  LoadPeerList();
  HostPeer a("127.0.0.21", PeerPort(), Answer);
  HostPeer b("127.0.0.22", PeerPort(), Answer);
  ASSERT_TRUE(a.bound() && b.bound());
  DeliverBlock("abc", 3);
  ASSERT_EQ(a.frames().size(), 1u);
  ASSERT_EQ(b.frames().size(), 1u);
  // The literal is broken before "abc" because \x03 would otherwise take the a, b and c as further
  // hex digits; the explicit 14 keeps the 00 bytes.
  EXPECT_EQ(a.frames()[0], std::string("\x02\x00\x01\x03\x00\x01\x03\x00\x03\x03"
                                       "abc\x04",
                                       14));
  EXPECT_EQ(b.frames()[0].substr(0, 3), std::string("\x02\x00\x05", 3));
  EXPECT_EQ(ListFile(), "2 127.0.0.21\n6 127.0.0.22\n");
  EXPECT_TRUE(Logged("OK  ", "BC abc " + Cp1251("доставлен") + " 127.0.0.21, " + Cp1251("код=") + "7"));
}

TEST_F(PeerDeliveryTest, SilentGarbledAndAbsentPeersAreLoggedAndTheOthersServed) {
  WriteFile("ResidentFlash/BCS_IP_list.txt", "1 127.0.0.31\n1 127.0.0.32\n1 127.0.0.33\n1 127.0.0.34\n");
  LoadPeerList();
  // The silent peer comes first and the good one last, so the good one is served only if every
  // failure before it is passed over.
  HostPeer silent("127.0.0.31", PeerPort(), nullptr);
  HostPeer garbled("127.0.0.32", PeerPort(), [](const std::string&) { return std::string("xyz"); });
  // 127.0.0.33: nobody listens.
  HostPeer good("127.0.0.34", PeerPort(), Answer);
  const auto start = std::chrono::steady_clock::now();
  DeliverBlock("job", 3);
  const auto took = std::chrono::steady_clock::now() - start;
  // Seven looks, 1 + 101 + … + 601 ms: about 2.1 s for the silent peer.
  EXPECT_GE(took, 2000ms);
  EXPECT_TRUE(Logged("ERR ", Cp1251("Нет ответа: ") + "127.0.0.31"));
  EXPECT_TRUE(Logged("ERR ", Cp1251("Плохой ответ: ") + "127.0.0.32"));
  // A refusal arrives through SO_ERROR as 10061; were it treated as a time-out, the entry would
  // read "Timeout 35".
  EXPECT_TRUE(Logged("ERR ", "sock err 10061"));
  EXPECT_EQ(good.frames().size(), 1u);
  EXPECT_EQ(ListFile(), "1 127.0.0.31\n1 127.0.0.32\n1 127.0.0.33\n2 127.0.0.34\n");
}

TEST_F(PeerDeliveryTest, ListTakesSixteenAddressesAndSavesWhatCameBeforeTheFullOne) {
  std::string fourteen;
  for (int i = 1; i <= 14; ++i) fourteen += "10.0.0." + std::to_string(i) + " ";
  AddPeers(fourteen + "10.0.0.1 host.example");  // a repeat and a name are left out
  EXPECT_EQ(PeerList().size(), 14u);
  // After fourteen entries two places are left: the first two addresses fit, the third meets the
  // full list and the fourth is never looked at.
  AddPeers("10.0.1.1 10.0.1.2 10.0.1.3 10.0.1.4");
  EXPECT_TRUE(Logged("FAIL", "IP address List if full"));
  const std::vector<PeerEntry> peers = PeerList();
  ASSERT_EQ(peers.size(), 16u);
  EXPECT_EQ(peers[15].address, "10.0.1.2");
  LoadPeerList();  // the file holds the sixteen
  EXPECT_EQ(PeerList().size(), 16u);
  // Whole addresses are matched, so removing the one ending in .1 leaves those ending in .10 to
  // .14. The unknown third word changes nothing, and 16 becomes 14.
  RemovePeers("10.0.0.1 10.0.1.2 10.9.9.9");
  EXPECT_EQ(PeerList().size(), 14u);
  EXPECT_EQ(PeerList()[0].address, "10.0.0.2");
  ClearPeers();
  EXPECT_TRUE(PeerList().empty());
  EXPECT_FALSE(FileExists("ResidentFlash/BCS_IP_list.txt"));
}

TEST_F(PeerDeliveryTest, ListFileLinesAreReadForgivingly) {
  // Covers a carriage return, text without a number, an empty line, a last line without its line
  // end, and 200 characters, which fgets reads in two pieces, neither with a number.
  WriteFile("ResidentFlash/BCS_IP_list.txt",
            "3 10.1.1.1 \r\nnot a line\n\n7 10.1.1.2\n" + std::string(200, 'x') + "\n9 10.1.1.3");
  LoadPeerList();
  const std::vector<PeerEntry> peers = PeerList();
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0].count, 3u);
  EXPECT_EQ(peers[0].address, "10.1.1.1");
  EXPECT_EQ(peers[2].address, "10.1.1.3");
}

TEST_F(PeerDeliveryTest, RelayGetsTheBlockAsItIs) {
  HostPeer relay("127.0.0.41", kRelayPort + offset_, [](const std::string&) { return std::string(); });
  EXPECT_EQ(RelayAddress(), "127.0.0.1");  // no registry value: loopback
  SetRelayAddress("127.0.0.41");
  RelayBlock("hello relay", 11);
  // RelayBlock waits for no answer and may return before the peer thread has stored the block, so
  // the test looks for up to 100 × 20 ms, 2 s.
  for (int i = 0; i < 100 && relay.frames().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(relay.frames().size(), 1u);
  EXPECT_EQ(relay.frames()[0], "hello relay");
}

// The service port's requests, as the thread serves them.
std::string Request(unsigned number, unsigned command, const std::string& data) {
  std::string frame = {'\x02',
                       static_cast<char>(number >> 8),
                       static_cast<char>(number & 0xFF),
                       '\x03',
                       '\0',
                       static_cast<char>(command),
                       '\x03',
                       static_cast<char>(data.size() >> 8),
                       static_cast<char>(data.size() & 0xFF),
                       '\x03'};
  return frame + data + "\x04";
}

std::string Serve(const std::string& request, const std::string& peer = "192.0.2.9") {
  return ServeServiceRequest(reinterpret_cast<const unsigned char*>(request.data()), request.size(), peer);
}

TEST_F(PeerDeliveryTest, ServiceRequestsManageTheListAndEchoTheirNumber) {
  // A command 2 without data adds the requesting host itself. The reply repeats the number 01 02
  // and carries a 00 in the command byte.
  EXPECT_EQ(Serve(Request(0x0102, 2, "")), std::string("\x02\x01\x02\x03\x00\x00\x03\x00\x00\x03\x04", 11));
  EXPECT_EQ(ListFile(), "1 192.0.2.9\n");
  Serve(Request(1, 2, ""));  // the same host again: nothing changes
  Serve(Request(1, 2, "10.2.2.2 10.2.2.3"));
  Serve(Request(1, 3, "10.2.2.3"));
  const std::string list = Serve(std::string("\x02\x00\x07\x03\x00\x05\x03\x00\x00\x03\x04", 11));
  // An entry is a blank, the count, a blank, the address and a 00: 13 + 12 = 25 bytes here, small
  // enough for the reply's high length byte to be 00.
  const std::string data = " 1 192.0.2.9" + kNul + " 1 10.2.2.2" + kNul;
  EXPECT_EQ(list, std::string("\x02\x00\x07\x03\x00\x00\x03\x00", 8) + static_cast<char>(data.size()) +
                      "\x03" + data + "\x04");
  Serve(Request(1, 4, ""));
  EXPECT_TRUE(PeerList().empty());
}

TEST_F(PeerDeliveryTest, ShortLyingAndOversizedRequestsAreReadAsFarAsTheyCame) {
  // Three bytes: no command; an empty reply.
  EXPECT_EQ(Serve(std::string("\x02\x00\x09", 3)),
            std::string("\x02\x00\x09\x03\x00\x00\x03\x00\x00\x03\x04", 11));
  // A length of 300 with 8 data bytes: the 8 are taken.
  std::string lying = Request(1, 2, "10.3.3.3");
  lying[7] = 1;
  lying[8] = 44;
  // Bytes 7 and 8 now claim 1 × 256 + 44 = 300. The end byte is dropped, leaving ten bytes of head
  // and eight of data.
  Serve(lying.substr(0, lying.size() - 1));
  ASSERT_EQ(PeerList().size(), 1u);
  EXPECT_EQ(PeerList()[0].address, "10.3.3.3");
  // An address longer than its field is cut to 31 characters.
  Serve(Request(1, 2, "1" + std::string(40, '2')));
  EXPECT_EQ(PeerList()[1].address, "1" + std::string(30, '2'));
}

TEST_F(PeerDeliveryTest, LogReadOutSkipsAnnouncementsAndStopsPastFourThousandBytes) {
  std::string log = "BROD 01.01.2026 10:00:00 PLOVEN-600\nTIME 01.01.2026 10:00:00 x\n";
  // At least 72 bytes a line, over 7200 in all, so the reply has to stop well before the end of
  // the log.
  for (int i = 0; i < 100; ++i)
    log += "STRT 01.01.2026 10:00:00 line " + std::to_string(i) + std::string(40, '.') + "\n";
  WriteFile("KSPOOLER.LOG", log);
  const std::string data = EventLogReply();
  EXPECT_EQ(data.find("BROD"), std::string::npos);
  EXPECT_EQ(data.find("TIME"), std::string::npos);
  EXPECT_EQ(data.rfind("STRT 01.01.2026 10:00:00 line 0", 0), 0u);
  EXPECT_GT(data.size(), kLogReplyLimit);
  // Lines are 76 bytes with their 00: the one that passes 4000 is the last.
  EXPECT_LE(data.size(), kLogReplyLimit + 76);
  EXPECT_EQ(data.back(), '\0');
}

}  // namespace
}  // namespace spooler
