// The engine driver as the device loads it: libREALTIME.so and
// libPARSHIM.so through the device manager, on the simulated SoC with the
// print mechanism, all in this process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/realtime/rtt_interface.h"
#include "platform/devmgr/devmgr.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/mech/mechanism.h"
#include "platform/soc/soc.h"

namespace realtime {
namespace {

const std::string kBin = PLOVEN_BIN_DIR;

ce::soc::SocOptions Speed(double speed) {
  ce::soc::SocOptions options;
  options.speed = speed;
  return options;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One device for the whole suite: the device manager keeps driver libraries
// loaded for the life of the process, as the device does.
struct Device {
  ce::testing::TempDeviceRoot root;
  ce::soc::Soc soc{Speed(4.0)};
  ce::mech::Mechanism mech{soc, root.Path() + "/paper"};
  bool loaded = false;
  Device() {
    soc.install();
    loaded = ce::host::LoadDeviceDrivers(kBin);
  }
  ~Device() {
    ce::host::DeregisterAllDevices();
    // The port driver keeps "RTT1:" open for good, so the device manager never
    // deinitialises it; stop the engine before its SoC goes, as a shut-down must.
    if (void* library = dlopen((kBin + "/libREALTIME.so").c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      if (auto deinit = reinterpret_cast<ce::BOOL (*)(DWORD)>(dlsym(library, "RTT_Deinit"))) deinit(1);
      dlclose(library);
    }
    soc.uninstall();
  }
};

class EngineDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { device_ = new Device; }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(device_->loaded) << "libREALTIME.so and libPARSHIM.so in " << kBin;
    engine_ = ce::CreateFileW(u"RTT1:", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(engine_, ce::INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (engine_ != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(engine_);
  }

  static Device* device_;
  ce::mech::Mechanism& mech_ = device_->mech;
  ce::HANDLE engine_ = ce::INVALID_HANDLE_VALUE;
};

Device* EngineDeviceTest::device_ = nullptr;

TEST_F(EngineDeviceTest, ControlCodesReachTheLoadedDriver) {
  std::vector<BYTE> out(kVersionOutLength + 8, 0xEE);
  DWORD returned = 0;
  ASSERT_TRUE(ce::DeviceIoControl(engine_, IOCTL_RTT_GET_VERSION, nullptr, 0, out.data(), kVersionOutLength,
                                  &returned, nullptr));
  EXPECT_EQ(returned, 11u);
  EXPECT_EQ(out[0], RTT_RESULT_DONE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[1]), 10), "build 0000");
  EXPECT_EQ(out[11], 0xEE);

  // A state buffer one byte short is refused and left alone.
  std::vector<BYTE> state(kStateOutLength - 1 + 8, 0xEE);
  ce::SetLastError(0);
  EXPECT_FALSE(ce::DeviceIoControl(engine_, IOCTL_RTT_GETSTATE, nullptr, 0, state.data(), kStateOutLength - 1,
                                   &returned, nullptr));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INSUFFICIENT_BUFFER);
  for (BYTE b : state) EXPECT_EQ(b, 0xEE);

  // Reads and writes move nothing.
  BYTE buffer[16] = {};
  DWORD moved = 99;
  EXPECT_TRUE(ce::ReadFile(engine_, buffer, sizeof buffer, &moved, nullptr));
  EXPECT_EQ(moved, 0u);
}

// A page written to "LPT1:" as the page driver writes it comes out of the
// mechanism pixel for pixel, and the cut block cuts it off.
TEST_F(EngineDeviceTest, PageThroughThePortDriverReachesThePaper) {
  ce::HANDLE port = ce::CreateFileW(u"LPT1:", ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, ce::INVALID_HANDLE_VALUE);
  constexpr int kLines = 300;
  std::vector<BYTE> stream;
  auto block = [&](char letter, const BYTE* payload, std::size_t size) {
    BYTE b[128] = {};
    b[0] = BYTE(letter);
    if (payload != nullptr) std::memcpy(b + 1, payload, size);
    stream.insert(stream.end(), b, b + 128);
  };
  const BYTE pageLines[2] = {kLines & 0xFF, kLines >> 8};
  block('A', pageLines, 2);
  std::vector<std::vector<BYTE>> lines;
  for (int n = 0; n < kLines; ++n) {
    std::vector<BYTE> line(kBytesPerLine);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = BYTE(n * 7 + i * 13 + (i == 0 ? n >> 3 : 0));
    lines.push_back(line);
    block('B', line.data(), line.size());
  }
  block('D', nullptr, 0);

  const std::uint64_t before = mech_.state().linesBurned;
  const std::size_t rollBefore = mech_.rollPixels().size() / kDotsPerLine;
  DWORD written = 0;
  ASSERT_TRUE(ce::WriteFile(port, stream.data(), DWORD(stream.size()), &written, nullptr));
  ASSERT_EQ(written, stream.size());

  ASSERT_TRUE(WaitFor([&] { return mech_.state().linesBurned >= before + kLines; }));
  std::vector<std::uint8_t> pixels = mech_.rollPixels();
  ASSERT_EQ(pixels.size(), (rollBefore + kLines) * kDotsPerLine);
  pixels.erase(pixels.begin(), pixels.begin() + rollBefore * kDotsPerLine);
  int wrong = 0;
  for (int n = 0; n < kLines; ++n)
    for (std::size_t dot = 0; dot < kDotsPerLine; ++dot) {
      const bool black = lines[n][dot / 8] & (0x80 >> (dot % 8));
      if (black != (pixels[n * kDotsPerLine + dot] != 255)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);

  std::vector<BYTE> cut;
  std::swap(stream, cut);
  block('P', nullptr, 0);
  block('D', nullptr, 0);
  const std::uint64_t cuts = mech_.state().cuts;
  ASSERT_TRUE(ce::WriteFile(port, stream.data(), DWORD(stream.size()), &written, nullptr));
  ASSERT_TRUE(WaitFor([&] { return mech_.state().cuts > cuts; }));
  EXPECT_EQ(mech_.rollPixels().size(), 0u) << "the cut took the piece off the roll";
  ce::CloseHandle(port);
}

}  // namespace
}  // namespace realtime
