#include "platform/prnport/prnport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/devmgr/devmgr.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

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
    if (count < reply.size()) return 0;
    std::memcpy(buffer, reply.data(), reply.size());
    return static_cast<DWORD>(reply.size());
  }
  DWORD Write(DWORD, const void* buffer, DWORD count) override {
    std::lock_guard lock(mutex);
    DWORD n = std::min(count, takeAtOnce);
    const auto* b = static_cast<const BYTE*>(buffer);
    written.insert(written.end(), b, b + n);
    ++writes;
    return n;
  }
  BOOL IOControl(DWORD, DWORD code, BYTE*, DWORD, BYTE* out, DWORD outSize, DWORD* returned) override {
    if (code != 0x00160018 || outSize < 4) return FALSE;
    DWORD status = 0x1000;
    std::memcpy(out, &status, 4);
    *returned = 4;
    return TRUE;
  }

  std::mutex mutex;
  bool open = false;
  DWORD takeAtOnce = 0xFFFFFFFF;
  int writes = 0;
  std::vector<BYTE> written;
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
  port->takeAtOnce = 1000;  // the port takes a little at a time
  ASSERT_TRUE(PrinterSend(h, bytes.data(), static_cast<DWORD>(bytes.size())));
  {
    std::lock_guard lock(port->mutex);
    EXPECT_EQ(port->written, bytes) << "every byte once, in order, across the split sends";
  }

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

TEST_F(PrnportTest, SendFailsWhenThePortStopsTakingBytes) {
  HANDLE h = PrinterOpen(u"LPT1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  port->takeAtOnce = 0;
  const BYTE block[128] = {'B'};
  EXPECT_FALSE(PrinterSend(h, block, sizeof(block)));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
  port->takeAtOnce = 128;
  EXPECT_TRUE(PrinterSend(h, block, sizeof(block))) << "the link stays usable";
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
