#include "spooler/intake/raw_print_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/port_offset.h"
#include "platform/net/net_config.h"
#include "platform/net/winsock.h"
#include "platform/registry/registry.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/status_display.h"
#include "spooler/intake/intake_state.h"
#include "spooler/program/main_window.h"
#include "spooler/program/print_timer.h"
#include "spooler/spool/spool_store.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using namespace std::chrono_literals;

// A host connection to the port, from the host's own sockets.
class HostClient {
 public:
  explicit HostClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = ::htonl(0x7F000001);
    connected_ = ::connect(fd_, reinterpret_cast<const ::sockaddr*>(&address), sizeof address) == 0;
  }
  ~HostClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()))
        << std::strerror(errno);
  }
  void CloseSending() { ::shutdown(fd_, SHUT_WR); }
  bool WasReset() const { return reset_; }
  // Everything the device sends until it closes (or 30 s pass).
  std::string ReceiveAll() {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      reset_ = reset_ || (n < 0 && errno == ECONNRESET);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool reset_ = false;
};

class RawPrintPortTest : public testing::SpoolerTest {
 protected:
  void SetUp() override {
    ce::host::SetNetworkConfig({0x7F000001, offset_});
    ce::WSADATA data{};
    ASSERT_EQ(ce::WSAStartup(ce::MAKEWORD(2, 2), &data), 0);
    for (const char* folder : {"KSPOOL", "KSPOOL/IN", "KSPOOL/OUT", "KSPOOL/BACKUP"}) {
      std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/" + folder);
    }
    WriteSettings();
    Settings.lang = 0;
    thread_ = ce::CreateThread(nullptr, 0, ListenTCP9100Proc, nullptr, 0, nullptr);
    ASSERT_NE(thread_, nullptr);
    // The port is listening once a connection is accepted.
    for (int i = 0; i < 300 && !HostClient(port()).connected(); ++i) std::this_thread::sleep_for(10ms);
  }
  void TearDown() override {
    shared.bTerminate = 1;
    ce::TerminateThread(thread_, 0);
    ce::CloseHandle(thread_);
    shared.bTerminate = 0;
    ce::WSACleanup();
  }

  int port() const { return kRawPrintPort + offset_; }
  // Sends `bytes`, closes the sending side, returns the answer.
  std::string Exchange(const std::string& bytes) {
    HostClient client(port());
    EXPECT_TRUE(client.connected());
    client.Send(bytes);
    client.CloseSending();
    return client.ReceiveAll();
  }
  std::string Job(unsigned n) const { return ReadFile("ResidentFlash/KSPOOL/IN/" + std::to_string(n)); }
  bool Marked(unsigned n) const { return FileExists("ResidentFlash/KSPOOL/IN/" + std::to_string(n) + ".f"); }

  const ce::testing::PortOffset reserved_;
  const int offset_ = reserved_.value();
  ce::HANDLE thread_ = nullptr;
};

TEST_F(RawPrintPortTest, TransfersBecomeJobsOrAreDroppedByTheirFirstBytes) {
  struct Case {
    std::string sent;
    std::string reply;
    std::string job;  // empty: no job
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"Hello", "", "Hello"},
      {"A" + nul + "B", "", ""},
      {"\x1B@text", "", "\x1B@text"},
      {"\x1B", "", "\x1B"},
      {"\x1B\x1B"
       "3data",
       "OK" + nul,
       "\x1B\x1B"
       "3data"},
      {"\x1B\x1BtABC", "OK" + nul, "ABC" + nul},
      {"\x1B\x1Bx", "OK" + nul, ""},
      {"\x1B\x1B", "OK" + nul, ""},
      {"\x13\x12", "OK" + nul, ""},  // a settings record cut short installs nothing
      {"\x0F", "\x0F" + nul, ""},    // a name change cut short: the empty name
      {std::string(4096, 'z'), "", std::string(4096, 'z')},
  };
  unsigned expected = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.sent), c.reply) << c.sent;
    if (!c.job.empty()) {
      ++expected;
      EXPECT_EQ(Job(expected), c.job) << c.sent;
      EXPECT_TRUE(Marked(expected));
    }
    EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/" + std::to_string(expected + 1))) << c.sent;
  }
}

TEST_F(RawPrintPortTest, NameQueryIsAnsweredWhileTheHostWaits) {
  HostClient client(port());
  client.Send("\x11");
  // No close: the answer comes at the short receive.
  EXPECT_EQ(client.ReceiveAll(), std::string("\x11") + "PLOVEN-600" + std::string(1, '\0'));
  EXPECT_EQ(StatusLineText(), u"READY");
}

TEST_F(RawPrintPortTest, NameChangeIsCutToItsFieldAndSaved) {
  const std::string nul(1, '\0');
  EXPECT_EQ(Exchange("\x0FPRN-LAB" + nul), "\x0FPRN-LAB" + nul);
  EXPECT_STREQ(shared.szPrintServerName, "PRN-LAB");
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/OUT/PrintServerName").substr(0, 8), "PRN-LAB\n");
  // A name of 100 bytes without its 00 keeps its first 63.
  const std::string longName(100, 'N');
  EXPECT_EQ(Exchange("\x0F" + longName), "\x0F" + longName.substr(0, 63) + nul);
  EXPECT_EQ(std::string(shared.szPrintServerName), longName.substr(0, 63));
}

TEST_F(RawPrintPortTest, SettingsAreAnsweredAndAWholeRecordInstalled) {
  const std::string reply = Exchange("\x13\x13");
  const std::string settings = ReadFile("ResidentFlash/CFG.ini");
  ASSERT_EQ(reply.size(), settings.size() + 3);
  EXPECT_EQ(reply[0], '\x13');
  EXPECT_EQ(static_cast<unsigned char>(reply[1]) + 256 * static_cast<unsigned char>(reply[2]),
            settings.size() + 4);
  EXPECT_EQ(reply.substr(3), settings);

  // The same text back, sent in small segments: nothing changes and the
  // record is left as "CFG.in_", whole. (The quiet limit is widened so that
  // a sender held up on a loaded machine still counts as sending.)
  intake.nQuietLimitMs = 5000;
  HostClient client(port());
  const std::string record = "\x13\x12xx" + settings;
  for (std::size_t at = 0; at < record.size(); at += 50) {
    client.Send(record.substr(at, 50));
    std::this_thread::sleep_for(20ms);
  }
  client.CloseSending();
  EXPECT_EQ(client.ReceiveAll(), std::string("OK") + '\0');
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.in_"), settings);
}

TEST_F(RawPrintPortTest, JobInManySmallSegmentsIsSpooledWhole) {
  std::string job;
  for (int i = 0; i < 100 * 1024; ++i) job.push_back(static_cast<char>('A' + (i * 7) % 26));
  intake.nQuietLimitMs = 5000;
  HostClient client(port());
  for (std::size_t at = 0; at < job.size(); at += 1000) {
    client.Send(job.substr(at, 1000));
    if (at % 10000 == 0) std::this_thread::sleep_for(50ms);
  }
  client.CloseSending();
  EXPECT_EQ(client.ReceiveAll(), "");
  EXPECT_EQ(Job(1), job);
  EXPECT_TRUE(Marked(1));
}

TEST_F(RawPrintPortTest, AJobIsStoredUpToTheJobCapAndTheRestIsDrainedWithOneLogLine) {
  std::string big(10 * 1024 * 1024, 'm');
  big.replace(0, 5, "first");
  intake.nQuietLimitMs = 5000;  // a sender held up on a loaded machine is no pause
  EXPECT_EQ(Exchange(big), "") << "the whole transfer is taken, not refused";
  EXPECT_EQ(Job(1), big.substr(0, kStoredJobLimit));
  EXPECT_TRUE(Marked(1));
  const auto entries = LogEntries();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.find("Too big file") != std::string::npos; }),
            1)
      << ::testing::PrintToString(entries);
  // The next transfer is received as usual.
  EXPECT_EQ(Exchange("small"), "");
  EXPECT_EQ(Job(2), "small");
}

// A host that pauses longer than the quiet limit inside a job: what came
// before the pause is a job, and what comes after it on the same connection
// is the next one; nothing is refused or thrown away.
TEST_F(RawPrintPortTest, BytesAfterAPauseAreTheNextJobOfTheConnection) {
  for (const auto pause : {1500ms, 10000ms}) {
    SCOPED_TRACE(pause.count());
    ClearSpoolIn();
    const unsigned last = ReadLastFileNumber();
    HostClient client(port());
    client.Send("before the pause\r\n");
    std::this_thread::sleep_for(pause);
    client.Send("after the pause\r\n");
    client.CloseSending();
    EXPECT_EQ(client.ReceiveAll(), "");
    EXPECT_EQ(Job(last + 1), "before the pause\r\n");
    EXPECT_EQ(Job(last + 2), "after the pause\r\n");
    EXPECT_TRUE(Marked(last + 1) && Marked(last + 2));
  }
}

TEST_F(RawPrintPortTest, QuietLimitComesFromTheRegistry) {
  EXPECT_EQ(RawPortQuietLimit(), kQuietLimitMs);
  ce::HKEY key = nullptr;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, kIntakeSettingsKey, 0, nullptr, 0, ce::KEY_WRITE,
                                nullptr, &key, nullptr),
            0);
  const ce::DWORD limit = 2500;
  ce::RegSetValueExW(key, kQuietLimitValue, 0, ce::REG_DWORD, reinterpret_cast<const ce::BYTE*>(&limit),
                     sizeof limit);
  ce::RegCloseKey(key);
  EXPECT_EQ(RawPortQuietLimit(), 2500u);
}

// Silent hosts, more of them than the port receives at once, and one that
// trickles a byte at a time: a name query and a job are still served.
TEST_F(RawPrintPortTest, SilentAndTricklingHostsDoNotHoldOthersBack) {
  std::vector<std::unique_ptr<HostClient>> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<HostClient>(port()));
  intake.nQuietLimitMs = 5000;
  HostClient trickler(port());
  std::thread trickle([&] {
    for (char c : std::string("slow job")) {
      trickler.Send(std::string(1, c));
      std::this_thread::sleep_for(400ms);
    }
    trickler.CloseSending();
  });
  const std::string nul(1, '\0');
  EXPECT_EQ(Exchange("\x11"),
            "\x11"
            "PLOVEN-600" +
                nul);
  EXPECT_EQ(Exchange("quick job"), "");
  trickle.join();
  EXPECT_EQ(trickler.ReceiveAll(), "");
  EXPECT_EQ(Job(1), "quick job");
  EXPECT_EQ(Job(2), "slow job");
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/3"));
}

TEST_F(RawPrintPortTest, SilentOrClosedConnectionsLeaveNothingAndFreeThePort) {
  { HostClient closesAtOnce(port()); }
  HostClient silent(port());
  // A host that connects and sends nothing is let go, and the next one is
  // served.
  const std::string nul(1, '\0');
  EXPECT_EQ(Exchange("\x11"),
            "\x11"
            "PLOVEN-600" +
                nul);
  EXPECT_EQ(silent.ReceiveAll(), "");
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/1"));
}

TEST_F(RawPrintPortTest, JobInProgressShowsTheReceivingText) {
  HostClient client(port());
  client.Send("Hello");
  for (int i = 0; i < 3000 && StatusLineText() != u"RECEIVE OVER IP"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(StatusLineText(), u"RECEIVE OVER IP");
  client.CloseSending();
  client.ReceiveAll();
  EXPECT_EQ(Job(1), "Hello");
}

// On a full store a job is neither marked nor answered "OK": the host's
// connection is reset, so that it knows the job did not arrive.
TEST_F(RawPrintPortTest, AFullStoreAnswersNoOkAndResetsTheConnection) {
  const std::string full = ce::host::RunFolder() + "/" + ce::host::kStoreFullFile;
  std::ofstream(full) << "full";
  for (const std::string& job : {std::string("plain job"), std::string("\x1B\x1B"
                                                                       "1job with its OK")}) {
    HostClient client(port());
    client.Send(job);
    client.CloseSending();
    EXPECT_EQ(client.ReceiveAll(), "") << job;
    EXPECT_TRUE(client.WasReset()) << job;
  }
  std::filesystem::remove(full);
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/1"), "");
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/1.f"));
  const auto entries = LogEntries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
    return e.find("no space") != std::string::npos;
  })) << ::testing::PrintToString(entries);
  EXPECT_EQ(StatusLineText(), u"NO SPACE");
  EXPECT_EQ(Exchange("\x1B\x1B"
                     "1now stored"),
            std::string("OK", 3));
}

// Another program holds the port when the thread starts: the failure is
// logged once, and the port is taken as soon as it is free.
TEST_F(RawPrintPortTest, APortHeldByAnotherProgramIsTakenOnceItIsFree) {
  // The fixture's port thread is stopped, and started again below.
  shared.bTerminate = 1;
  ce::TerminateThread(thread_, 0);
  ce::CloseHandle(thread_);
  shared.bTerminate = 0;

  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(holder, 1 /* the host SOL_SOCKET */, 2 /* SO_REUSEADDR */, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<uint16_t>(port()));
  address.sin_addr.s_addr = ::htonl(0x7F000001);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const ::sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  thread_ = ce::CreateThread(nullptr, 0, ListenTCP9100Proc, nullptr, 0, nullptr);
  const auto bindFailures = [&] {
    const auto entries = LogEntries();
    return std::count_if(entries.begin(), entries.end(),
                         [](const std::string& e) { return e.rfind("ERR |bind Fail", 0) == 0; });
  };
  for (int i = 0; i < 300 && bindFailures() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(bindFailures(), 1);
  ::close(holder);

  bool connected = false;
  for (int i = 0; i < 200 && !(connected = HostClient(port()).connected()); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(connected);
  EXPECT_EQ(Exchange("after the holder"), "");
  EXPECT_EQ(Job(1), "after the holder");
  EXPECT_EQ(bindFailures(), 1);
}

}  // namespace
}  // namespace spooler
