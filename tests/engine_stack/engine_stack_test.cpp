// One page through the whole printing road of a single-process device: the
// printer drawing context, PAGEDRV, the printer port, "LPT1:" (PARSHIM),
// "RTT1:" (REALTIME), the simulated S3C2410 and the print mechanism, and the
// paper compared dot for dot with the page the spooler drew.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/devmgr/devmgr.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/printer_context.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/mech/mechanism.h"
#include "platform/prnport/prnport.h"
#include "platform/soc/soc.h"

namespace {

using namespace pagedrv;

constexpr int kRowBytes = 72;
constexpr int kMemoryRows = 1152;

// The spooler's page memory: 576 × 1152 one-bit, bottom-up, 1 = white.
class PageMemory {
 public:
  PageMemory() : bits_(kRowBytes * kMemoryRows, 0xFF) {
    header_.header.biSize = 40;
    header_.header.biWidth = 576;
    header_.header.biHeight = kMemoryRows;
    header_.header.biPlanes = 1;
    header_.header.biBitCount = 1;
    header_.header.biSizeImage = 41472;
  }
  std::uint8_t* Row(int r) { return bits_.data() + (kMemoryRows - 1 - r) * kRowBytes; }
  bool Black(int r, int x) { return (Row(r)[x / 8] & (0x80 >> (x % 8))) == 0; }
  void Clear() { std::fill(bits_.begin(), bits_.end(), 0xFF); }
  const void* Band() const { return bits_.data() + 41472; }
  const ce::BITMAPINFO* Info() const { return reinterpret_cast<const ce::BITMAPINFO*>(&header_); }

 private:
  struct {
    ce::BITMAPINFOHEADER header{};
    ce::RGBQUAD colours[256]{};
  } header_;
  std::vector<std::uint8_t> bits_;
};

template <typename F>
bool WaitFor(F condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class EngineStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ce::soc::SocOptions options;
    options.speed = 4.0;
    soc_ = std::make_unique<ce::soc::Soc>(options);
    soc_->install();
    mechanism_ = std::make_unique<ce::mech::Mechanism>(*soc_, root_.Path() + "/paper");
    ASSERT_TRUE(ce::host::LoadDeviceDrivers(PLOVEN_BIN_DIR));
    server_ = ce::host::PrinterPortServer::Start();
    ASSERT_NE(server_, nullptr);
    ce::host::SetPrinterDriverFolder(PLOVEN_BIN_DIR);
    dc_ = ce::CreateDC(u"pagedrv.dll", nullptr, u"LPT1:", nullptr);
    ASSERT_NE(dc_, nullptr);
    // The engine's sensor readings settle (debounce) after it starts.
    ASSERT_TRUE(WaitFor([&] { return (Status()[2] & STATUS_LID_CLOSED) != 0; }));
  }

  std::vector<std::uint8_t> Status() {
    std::vector<std::uint8_t> status(8, 0);
    Escape(GET_STATUS, 0, nullptr, 8, status.data());
    return status;
  }

  void TearDown() override {
    if (dc_ != nullptr) ce::DeleteDC(dc_);
    server_.reset();
    ce::host::UnloadDrivers();
    mechanism_.reset();
    soc_.reset();
  }

  int Escape(int code, int inSize = 0, const void* in = nullptr, int outSize = 0, void* out = nullptr) {
    return ce::ExtEscape(dc_, code, inSize, static_cast<const char*>(in), outSize, static_cast<char*>(out));
  }

  // A band as the spooler prints it: its rows 0 … len−1 of the page memory.
  void PrintBand(int len) {
    ASSERT_GT(ce::StartPage(dc_), 0);
    ce::StretchDIBits(dc_, 0, 0, 576, len, 0, 576 - len, 576, len, page_.Band(), page_.Info(),
                      ce::DIB_RGB_COLORS, ce::SRCCOPY);
    Escape(SET_PAGE_LENGTH, 4, &len);
    ASSERT_GT(ce::EndPage(dc_), 0);
    Escape(START_PRINT);
  }

  std::uint64_t LinesOnRoll() { return mechanism_->state().linesOnRoll; }

  ce::testing::TempDeviceRoot root_;
  std::unique_ptr<ce::soc::Soc> soc_;
  std::unique_ptr<ce::mech::Mechanism> mechanism_;
  std::unique_ptr<ce::host::PrinterPortServer> server_;
  ce::HDC dc_ = nullptr;
  PageMemory page_;
};

TEST_F(EngineStackTest, PagesComeOutOnPaperDotForDot) {
  EXPECT_EQ(Status()[2] & STATUS_PAPER_BREAK, 0);

  // Two bands: a full one and a short one, with patterns that pin the bit
  // order (a diagonal), the edges (first and last dot) and random content.
  std::mt19937 random(576);
  std::vector<std::vector<bool>> expected;  // paper rows, true = black
  ASSERT_GT(ce::StartDoc(dc_, nullptr), 0);
  for (int len : {576, 37}) {
    page_.Clear();
    for (int r = 0; r < len; ++r) {
      std::uint8_t* row = page_.Row(r);
      if (r % 3 == 0) {
        for (int k = 0; k < kRowBytes; ++k) row[k] = static_cast<std::uint8_t>(random());
      }
      row[(r % 576) / 8] &= static_cast<std::uint8_t>(~(0x80 >> (r % 8)));
      if (r % 5 == 0) row[0] &= 0x7F;
      if (r % 7 == 0) row[71] &= 0xFE;
    }
    for (int r = 0; r < len; ++r) {
      std::vector<bool> dots(576);
      for (int x = 0; x < 576; ++x) dots[x] = page_.Black(r, x);
      expected.push_back(dots);
    }
    if (len < 576) expected.emplace_back(576, false);  // the band's one more, blank, line
    PrintBand(len);
  }
  ce::EndDoc(dc_);

  ASSERT_TRUE(WaitFor([&] { return LinesOnRoll() >= expected.size(); }))
      << LinesOnRoll() << " lines on the roll";
  // Nothing more arrives: the engine's queue has run empty.
  ASSERT_TRUE(WaitFor([&] { return Status()[0] == 0; })) << int{Status()[0]} << " slots still queued";
  ASSERT_EQ(LinesOnRoll(), expected.size());

  std::vector<std::uint8_t> paper = mechanism_->rollPixels();
  ASSERT_EQ(paper.size(), expected.size() * 576);
  int wrong = 0;
  for (std::size_t r = 0; r < expected.size(); ++r) {
    for (int x = 0; x < 576; ++x) {
      bool black = paper[r * 576 + x] < 255;
      if (black != expected[r][x] && ++wrong <= 10) {
        ADD_FAILURE() << "row " << r << " dot " << x
                      << (expected[r][x] ? " should be black" : " should be white");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(mechanism_->state().incompleteLines, 0u);
}

TEST_F(EngineStackTest, CutEndsThePieceAndTunesAndIndicatorsReachTheMechanism) {
  ASSERT_GT(ce::StartDoc(dc_, nullptr), 0);
  page_.Clear();
  for (int r = 0; r < 40; ++r) page_.Row(r)[r % 72] = 0x00;
  PrintBand(40);
  Escape(CUT_MODE_1);
  Escape(START_PRINT);
  ce::EndDoc(dc_);
  ASSERT_TRUE(WaitFor([&] { return mechanism_->state().piecesWritten >= 1; }));
  auto state = mechanism_->state();
  EXPECT_EQ(state.cuts, 1u);
  EXPECT_EQ(state.linesBurned, 41u);
  EXPECT_TRUE(std::filesystem::exists(state.lastPiece)) << state.lastPiece;

  std::uint8_t indicators[2] = {0, 3};
  Escape(SET_INDICATORS, 2, indicators);
  EXPECT_TRUE(WaitFor([&] {
    auto s = mechanism_->state();
    return s.indicator1 && s.indicator2;
  }));
  std::uint8_t tune = 1;
  Escape(SOUND, 1, &tune);
  EXPECT_TRUE(WaitFor([&] { return mechanism_->state().notesPlayed >= 1; }));
}

TEST_F(EngineStackTest, PaperBreakHoldsTheLinesAndNoneIsLost) {
  // More lines than the engine queue holds: the rest waits in the port
  // driver while there is no paper, and everything comes out once there is.
  mechanism_->setSensor(ce::mech::Sensor::PaperBreak, true);
  ASSERT_TRUE(WaitFor([&] { return (Status()[2] & STATUS_PAPER_BREAK) != 0; }));
  ASSERT_GT(ce::StartDoc(dc_, nullptr), 0);
  page_.Clear();
  const int len = 300;
  for (int r = 0; r < len; ++r) page_.Row(r)[(r / 8) % 72] = static_cast<std::uint8_t>(~(1 << (r % 8)));
  PrintBand(len);
  // The lines reach the engine, which holds them while the paper is out (the
  // port driver gives up on the full engine queue).
  ASSERT_TRUE(WaitFor([&] { return Status()[0] > 0; }));
  EXPECT_EQ(LinesOnRoll(), 0u);

  mechanism_->setSensor(ce::mech::Sensor::PaperBreak, false);
  ASSERT_TRUE(WaitFor([&] { return (Status()[2] & STATUS_PAPER_BREAK) == 0; }));
  // The spooler's waiting loop sends START_PRINT again; keep doing so until
  // everything is out.
  ASSERT_TRUE(WaitFor([&] {
    Escape(START_PRINT);
    return LinesOnRoll() >= static_cast<std::uint64_t>(len + 1);
  }));
  ce::EndDoc(dc_);
  std::vector<std::uint8_t> paper = mechanism_->rollPixels();
  ASSERT_EQ(paper.size(), static_cast<std::size_t>(len + 1) * 576);
  for (int r = 0; r < len; ++r) {
    const int x = ((r / 8) % 72) * 8 + (7 - r % 8);
    ASSERT_LT(paper[r * 576 + x], 255) << "row " << r;
    ASSERT_EQ(paper[r * 576 + (x + 1) % 576], 255) << "row " << r;
  }
}

TEST_F(EngineStackTest, OpenLidIsReportedAndLinesWaitUntilItCloses) {
  mechanism_->setSensor(ce::mech::Sensor::Lid, false);
  ASSERT_TRUE(WaitFor([&] { return (Status()[2] & STATUS_LID_CLOSED) == 0; }));
  ASSERT_GT(ce::StartDoc(dc_, nullptr), 0);
  page_.Clear();
  PrintBand(10);
  // The lines reach the engine, which holds them while the lid is open.
  ASSERT_TRUE(WaitFor([&] { return Status()[0] > 0; }));
  EXPECT_EQ(LinesOnRoll(), 0u);
  mechanism_->setSensor(ce::mech::Sensor::Lid, true);
  // The spooler sends START_PRINT again once the lid is closed.
  ASSERT_TRUE(WaitFor([&] { return (Status()[2] & STATUS_LID_CLOSED) != 0; }));
  Escape(START_PRINT);
  EXPECT_TRUE(WaitFor([&] { return LinesOnRoll() >= 11; }));
  ce::EndDoc(dc_);
}

}  // namespace
