// libPARSHIM.so loaded by the device manager as "LPT1:" on top of a
// recording "RTT1:": the library's own entry points, its SpoolerThread and
// its engine handle.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "drivers/parshim/lpt_block.h"
#include "drivers/parshim/recording_engine.h"
#include "platform/devmgr/devmgr.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace parshim {
namespace {

// "RTT1:" as a built-in device that hands every control code to a
// RecordingEngine.
class RecordingEngineDevice final : public ce::host::StreamDevice {
 public:
  // The device only borrows the engine, so the engine must outlive it. The test reads its results
  // from that same engine object.
  explicit RecordingEngineDevice(RecordingEngine& engine) : engine_(engine) {}
  // A nonzero result lets the open succeed. Read and Write below are empty because the engine is
  // driven through control codes alone.
  ce::DWORD Open(ce::DWORD, ce::DWORD) override { return 1; }
  ce::BOOL Close(ce::DWORD) override { return ce::TRUE; }
  ce::DWORD Read(ce::DWORD, void*, ce::DWORD) override { return 0; }
  ce::DWORD Write(ce::DWORD, const void*, ce::DWORD) override { return 0; }
  ce::BOOL IOControl(ce::DWORD, ce::DWORD code, ce::BYTE* in, ce::DWORD inSize, ce::BYTE* out,
                     ce::DWORD outSize, ce::DWORD* returned) override {
    return engine_.Control(code, in, inSize, out, outSize, returned);
  }

 private:
  RecordingEngine& engine_;
};

// Polls every 2 ms for up to 20 seconds. The condition runs without a lock held here, so it must
// take the one it needs itself.
template <typename F>
bool WaitFor(F condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The fill applies to line blocks only and covers bytes 1 to 72; for other letters it is ignored
// and the payload stays zero.
std::vector<std::uint8_t> Block(std::uint8_t letter, std::uint8_t fill = 0) {
  std::vector<std::uint8_t> block(kBlockSize, 0);
  block[0] = letter;
  if (letter == BLK_LINE) std::fill(block.begin() + 1, block.begin() + 73, fill);
  return block;
}

class ParshimLibraryTest : public ::testing::Test {
 protected:
  // Runs once for the suite. "RTT1:" is registered first so that it already exists when the
  // library on top of it is loaded.
  static void SetUpTestSuite() {
    root = new ce::testing::TempDeviceRoot;
    engine = new RecordingEngine;
    ASSERT_TRUE(ce::host::RegisterDevice(u"RTT1:", std::make_shared<RecordingEngineDevice>(*engine)));
    ASSERT_TRUE(ce::host::LoadStreamDriver(std::string(PLOVEN_BIN_DIR) + "/libPARSHIM.so", "LPT", 1));
  }

  static ce::testing::TempDeviceRoot* root;
  static RecordingEngine* engine;
};
ce::testing::TempDeviceRoot* ParshimLibraryTest::root = nullptr;
RecordingEngine* ParshimLibraryTest::engine = nullptr;

// Follows one handle through open, print, read-back, status and close, so each step relies on what
// the earlier ones left behind.
TEST_F(ParshimLibraryTest, LinesReachTheEngineAfterThePrintBlock) {
  ce::HANDLE lpt = ce::host::OpenDevice(u"LPT1:", 0xC0000000, 0, 0);
  ASSERT_NE(lpt, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::host::OpenDevice(u"LPT1:", 0xC0000000, 0, 0), ce::INVALID_HANDLE_VALUE)
      << "one open at a time";
  // Still one reset after two open attempts: the refused one returns before it reaches the engine.
  EXPECT_EQ(engine->CountOf(IOCTL_RTT_RESET), 1u);

  std::vector<std::uint8_t> stream;
  // The print block comes last, so both lines are in the ring before the thread is woken.
  for (auto& b : {Block(BLK_PAGE), Block(BLK_LINE, 0x81), Block(BLK_LINE, 0x18), Block(BLK_PRINT)}) {
    stream.insert(stream.end(), b.begin(), b.end());
  }
  ce::DWORD written = 0;
  ASSERT_TRUE(ce::host::WriteDevice(lpt, stream.data(), static_cast<ce::DWORD>(stream.size()), &written));
  EXPECT_EQ(written, stream.size());
  // The write returns before the lines are necessarily handed over, since another thread does
  // that. The test therefore polls, holding the engine's mutex for each look.
  ASSERT_TRUE(WaitFor([] {
    std::lock_guard lock(engine->mutex);
    return engine->slots.size() == 2;
  }));
  {
    std::lock_guard lock(engine->mutex);
    EXPECT_EQ(engine->slots[0].payload[0], 0x81);
    EXPECT_EQ(engine->slots[1].payload[0], 0x18);
    EXPECT_EQ(engine->batches, (std::vector<std::size_t>{2}));
  }

  engine->state[0] = 5;
  auto getState = Block(BLK_GETSTATE);
  ASSERT_TRUE(ce::host::WriteDevice(lpt, getState.data(), kBlockSize, &written));
  std::uint8_t reply[8] = {};
  ce::DWORD read = 0;
  ASSERT_TRUE(ce::host::ReadDevice(lpt, reply, sizeof(reply), &read));
  EXPECT_EQ(read, 8u);
  EXPECT_EQ(reply[0], 5);

  ce::DWORD status = 0, returned = 0;
  // 0x00160018 is IOCTL_PARALLEL_STATUS, which the port driver answers itself with its fixed
  // status word.
  EXPECT_TRUE(ce::DeviceIoControl(lpt, 0x00160018, nullptr, 0, &status, sizeof(status), &returned, nullptr));
  EXPECT_EQ(status, 0x1000u);

  EXPECT_TRUE(ce::CloseHandle(lpt));
  lpt = ce::host::OpenDevice(u"LPT1:", 0xC0000000, 0, 0);
  EXPECT_NE(lpt, ce::INVALID_HANDLE_VALUE) << "opens again after a close";
  ce::CloseHandle(lpt);
}

}  // namespace
}  // namespace parshim
