#include "platform/prnport/prnport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devmgr/devmgr.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/prnport/port_protocol.h"

namespace ce {
namespace {

// "LPT1:" as a built-in device: takes at most `takeAtOnce` bytes per write
// (0: nothing), answers reads with `reply`, allows one open at a time.
class FakePort final : public host::StreamDevice {
 public:
  DWORD Open(DWORD, DWORD) override {
    std::lock_guard lock(mutex);
    if (open) return 0;
    open = true;
    return 1;
  }
  BOOL Close(DWORD) override {
    std::lock_guard lock(mutex);
    open = false;
    return TRUE;
  }
  DWORD Read(DWORD, void* buffer, DWORD count) override {
    std::lock_guard lock(mutex);
    log += 'r';
    if (count < reply.size()) return 0;
    std::memcpy(buffer, reply.data(), reply.size());
    return static_cast<DWORD>(reply.size());
  }
  DWORD Write(DWORD, const void* buffer, DWORD count) override {
    std::lock_guard lock(mutex);
    DWORD n = std::min(count, takeAtOnce);
    const auto* b = static_cast<const BYTE*>(buffer);
    written.insert(written.end(), b, b + n);
    if (n > 0) log.append(b, b + n);
    ++writes;
    return n;
  }
  BOOL IOControl(DWORD, DWORD code, BYTE*, DWORD, BYTE* out, DWORD outSize, DWORD* returned) override {
    if (code != 0x00160018 || outSize < 4) return FALSE;
    std::lock_guard lock(mutex);
    log += 'i';
    DWORD status = 0x1000;
    std::memcpy(out, &status, 4);
    *returned = 4;
    return TRUE;
  }

  std::vector<BYTE> Written() {
    std::lock_guard lock(mutex);
    return written;
  }
  int Writes() {
    std::lock_guard lock(mutex);
    return writes;
  }
  void TakeAtOnce(DWORD n) {
    std::lock_guard lock(mutex);
    takeAtOnce = n;
  }

  std::mutex mutex;
  bool open = false;
  DWORD takeAtOnce = 0xFFFFFFFF;
  int writes = 0;
  std::vector<BYTE> written;
  // What reached the port in order: the bytes written, 'r' for a read,
  // 'i' for a status query.
  std::string log;
  std::vector<BYTE> reply = {1, 2, 3, 4, 5, 6, 7, 8};
};

class PrnportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host::RegisterDevice(u"LPT1:", port));
    server = host::PrinterPortServer::Start(host::PrinterPortSocketPath(), 300);
    ASSERT_NE(server, nullptr);
  }
  void TearDown() override {
    server.reset();
    host::DeregisterAllDevices();
    host::SetPrinterPortWindow(host::prnport::kDefaultWindowBytes);
  }

  // Opens LPT1:, waiting while the server still closes an earlier open.
  HANDLE OpenPort() {
    HANDLE h = PrinterOpen(u"LPT1:");
    for (int i = 0; i < 2000 && h == INVALID_HANDLE_VALUE; ++i) {
      Sleep(5);
      h = PrinterOpen(u"LPT1:");
    }
    return h;
  }

  testing::TempDeviceRoot root;
  std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
  std::unique_ptr<host::PrinterPortServer> server;
};

TEST_F(PrnportTest, BytesGoToThePortAndRepliesComeBack) {
  HANDLE h = PrinterOpen(u"LPT1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE info[4] = {};
  EXPECT_TRUE(GetPrinterInfo(h, 2, info, sizeof(info)));
  EXPECT_EQ(info[1], 0x10);

  std::vector<BYTE> bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
  port->TakeAtOnce(1000);  // the port takes a little at a time
  ASSERT_TRUE(PrinterSend(h, bytes.data(), static_cast<DWORD>(bytes.size())));
  ASSERT_TRUE(GetPrinterInfo(h, 2, info, sizeof(info))) << "a status query comes after every send";
  EXPECT_EQ(port->Written(), bytes) << "every byte once, in order, across the split sends";

  BYTE buffer[12];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  DWORD received = 99;
  ASSERT_TRUE(PrinterRecv(h, buffer, 8, &received));
  EXPECT_EQ(received, 8u);
  EXPECT_EQ(buffer[7], 8);
  EXPECT_EQ(buffer[8], 0xEE);
  // The port refuses a read too short for its reply: nothing comes back.
  ASSERT_TRUE(PrinterRecv(h, buffer, 4, &received));
  EXPECT_EQ(received, 0u);

  EXPECT_TRUE(PrinterClose(h));
  EXPECT_FALSE(PrinterSend(h, bytes.data(), 1));
}

TEST_F(PrnportTest, OpenFailsForAnUnknownOrBusyPort) {
  EXPECT_EQ(PrinterOpen(u"LPT2:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE first = PrinterOpen(u"LPT1:");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(PrinterOpen(u"LPT1:"), INVALID_HANDLE_VALUE) << "the port allows one open";
  PrinterClose(first);
  // The server closes the port when the client's connection ends.
  HANDLE again = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 2000 && again == INVALID_HANDLE_VALUE; ++i) {
    again = PrinterOpen(u"LPT1:");
    if (again == INVALID_HANDLE_VALUE) Sleep(5);
  }
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  PrinterClose(again);
}

// Sends, reads and status queries in one order, with every window: the
// port sees the same calls in the same order, and each read-back comes after
// the sends before it.
TEST_F(PrnportTest, ThePortSeesEveryCallInTheOrderMade) {
  for (std::size_t window : {std::size_t{0}, std::size_t{256}, host::prnport::kDefaultWindowBytes}) {
    SCOPED_TRACE(window);
    host::SetPrinterPortWindow(window);
    HANDLE h = OpenPort();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    {
      std::lock_guard lock(port->mutex);
      port->log.clear();
    }
    std::string expected;
    BYTE buffer[8];
    DWORD received = 0;
    for (int k = 0; k < 300; ++k) {
      const std::string bytes(k % 7 == 0 ? 1000 : 128, static_cast<char>('A' + k % 26));
      ASSERT_TRUE(
          PrinterSend(h, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())));
      expected += bytes;
      if (k % 50 == 49) {
        ASSERT_TRUE(PrinterRecv(h, buffer, sizeof(buffer), &received));
        EXPECT_EQ(received, 8u);
        expected += 'r';
      }
      if (k % 90 == 89) {
        ASSERT_TRUE(GetPrinterInfo(h, 2, buffer, 4));
        expected += 'i';
      }
    }
    const std::string tail = "last";
    ASSERT_TRUE(PrinterSend(h, reinterpret_cast<const BYTE*>(tail.data()), 4));
    expected += tail;
    EXPECT_TRUE(PrinterClose(h)) << "a close waits for the sends on their way";
    std::lock_guard lock(port->mutex);
    EXPECT_EQ(port->log, expected);
  }
}

// A port that takes nothing holds the sender back once a window of bytes is
// on its way; when it takes bytes again every byte arrives, in order.
TEST_F(PrnportTest, ABusyPortHoldsTheSenderBackAndLosesNothing) {
  // A server that waits for the port as long as it takes.
  server.reset();
  server = host::PrinterPortServer::Start(host::PrinterPortSocketPath(), 600000);
  ASSERT_NE(server, nullptr);
  const std::size_t window = 4096;
  host::SetPrinterPortWindow(window);
  HANDLE h = OpenPort();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  port->TakeAtOnce(0);
  std::vector<BYTE> bytes(16 * window);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 13);
  const std::size_t chunk = 256;
  std::atomic<std::size_t> handed = 0;
  std::atomic<bool> ok = true;
  std::thread sender([&] {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      if (!PrinterSend(h, bytes.data() + at, chunk)) ok = false;
      handed += chunk;
    }
  });
  // The server retries every 5 ms; a few retries later the sender is still
  // held back by the window.
  for (int i = 0; i < 20000 && port->Writes() < 4; ++i) Sleep(1);
  ASSERT_GE(port->Writes(), 4);
  EXPECT_LE(handed.load(), window + window / 4 + chunk) << "a window on its way and a batch held";
  port->TakeAtOnce(1000);
  sender.join();
  EXPECT_TRUE(ok);
  BYTE info[4];
  ASSERT_TRUE(GetPrinterInfo(h, 2, info, sizeof(info)));
  EXPECT_EQ(port->Written(), bytes);
  PrinterClose(h);
}

// The server gives up on a port that takes nothing for its stall time (300
// ms here). The next call on the handle that waits for the port reports it
// and returns nothing from the port; the sends that were on their way behind the failed
// one are dropped; the link stays usable.
TEST_F(PrnportTest, AFailedSendIsReportedByTheNextCallThatWaits) {
  host::SetPrinterPortWindow(256);  // A and B fill it: a send of C waits
  const BYTE a[128] = {'A'}, b[128] = {'B'}, c[128] = {'C'}, d[128] = {'D'};
  BYTE buffer[8];
  DWORD received = 0;
  struct Case {
    const char* next;
    std::function<BOOL(HANDLE)> call;
  };
  const Case cases[] = {
      {"PrinterSend", [&](HANDLE h) { return PrinterSend(h, c, sizeof(c)); }},
      {"PrinterRecv", [&](HANDLE h) { return PrinterRecv(h, buffer, sizeof(buffer), &received); }},
      {"GetPrinterInfo", [&](HANDLE h) { return GetPrinterInfo(h, 2, buffer, 4); }},
      {"SettlePrinterPorts", [&](HANDLE) { return host::SettlePrinterPorts() ? TRUE : FALSE; }},
  };
  for (const Case& next : cases) {
    SCOPED_TRACE(next.next);
    HANDLE h = OpenPort();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    port->TakeAtOnce(0);
    EXPECT_TRUE(PrinterSend(h, a, sizeof(a))) << "on its way";
    EXPECT_TRUE(PrinterSend(h, b, sizeof(b)));
    SetLastError(0);
    EXPECT_FALSE(next.call(h));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    {
      std::lock_guard lock(port->mutex);
      port->log.clear();
      port->takeAtOnce = 0xFFFFFFFF;
    }
    EXPECT_TRUE(PrinterSend(h, d, sizeof(d))) << "the failure was reported once";
    EXPECT_TRUE(GetPrinterInfo(h, 2, buffer, 4));
    {
      std::lock_guard lock(port->mutex);
      EXPECT_EQ(port->log, std::string(reinterpret_cast<const char*>(d), sizeof(d)) + "i")
          << "B was dropped and the failing call sent nothing";
    }
    PrinterClose(h);
  }
}

TEST_F(PrnportTest, WithoutAWindowEachSendWaitsAndReportsItsOwnFailure) {
  host::SetPrinterPortWindow(0);
  HANDLE h = PrinterOpen(u"LPT1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const BYTE block[128] = {'B'};
  EXPECT_TRUE(PrinterSend(h, block, sizeof(block)));
  EXPECT_EQ(port->Written().size(), 128u) << "taken before the call returned";
  port->TakeAtOnce(0);
  EXPECT_FALSE(PrinterSend(h, block, sizeof(block)));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
  port->TakeAtOnce(128);
  EXPECT_TRUE(PrinterSend(h, block, sizeof(block))) << "the link stays usable";
  EXPECT_EQ(port->Written().size(), 256u);
  PrinterClose(h);
}

// A client that dies while the port takes nothing (a paper-out with a full
// ring) must not keep the port: the program started in its place opens it
// long before the stalled send would time out.
TEST_F(PrnportTest, AClientThatDiesWhileThePortIsStalledLeavesThePortAtOnce) {
  server.reset();
  server = host::PrinterPortServer::Start(host::PrinterPortSocketPath(), 600000);
  ASSERT_NE(server, nullptr);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = host::PrinterPortSocketPath();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const char16_t name[] = u"LPT1:";
  std::vector<BYTE> open = {host::prnport::kOpOpen};
  open.insert(open.end(), reinterpret_cast<const BYTE*>(name), reinterpret_cast<const BYTE*>(name) + 10);
  ASSERT_EQ(::send(fd, open.data(), open.size(), MSG_NOSIGNAL), static_cast<ssize_t>(open.size()));
  BYTE answer[64];
  ASSERT_GE(::recv(fd, answer, sizeof(answer), 0), static_cast<ssize_t>(host::prnport::kServerHeaderSize));
  ASSERT_EQ(answer[1], 0) << "opened";
  port->TakeAtOnce(0);
  // Two sends queued behind each other; the first one waits for the port.
  std::vector<BYTE> send(host::prnport::kSendHeaderSize + 256, 'S');
  send[1] = 0;
  send[2] = 0;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::send(fd, send.data(), send.size(), MSG_NOSIGNAL), 259);
  while (port->Writes() == 0) Sleep(5);
  ::close(fd);  // the client's process ends
  HANDLE h = OpenPort();
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the dead client still holds the port";
  port->TakeAtOnce(0xFFFFFFFF);
  const BYTE block[4] = {'N', 'E', 'W', '!'};
  EXPECT_TRUE(PrinterSend(h, block, sizeof(block)));
  EXPECT_TRUE(host::SettlePrinterPorts());
  EXPECT_EQ(port->Written(), std::vector<BYTE>(block, block + 4)) << "the dead client's sends were dropped";
  PrinterClose(h);
}

TEST_F(PrnportTest, BadArgumentsAreRefused) {
  EXPECT_EQ(PrinterOpen(nullptr), INVALID_HANDLE_VALUE);
  HANDLE h = PrinterOpen(u"LPT1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE info[4];
  EXPECT_FALSE(GetPrinterInfo(h, 1, info, 4));
  EXPECT_FALSE(GetPrinterInfo(h, 2, info, 3));
  DWORD received = 0;
  EXPECT_FALSE(PrinterRecv(h, nullptr, 8, &received));
  EXPECT_FALSE(PrinterSend(h, nullptr, 8));
  EXPECT_TRUE(PrinterSend(h, nullptr, 0));
  PrinterClose(h);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(PrinterSend(event, info, 1)) << "another kind of handle";
  EXPECT_FALSE(PrinterClose(event));
  CloseHandle(event);
}

TEST_F(PrnportTest, OpenFailsWithoutARunningDevice) {
  server.reset();
  EXPECT_EQ(PrinterOpen(u"LPT1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_AVAILABLE);
}

}  // namespace
}  // namespace ce
