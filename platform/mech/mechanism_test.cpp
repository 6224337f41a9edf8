// The mechanism driven through the SoC's registers the way the engine
// driver drives it, on a manual clock.
#include "platform/mech/mechanism.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "platform/soc/physical_memory.h"
#include "platform/soc/s3c2410.h"

namespace ce::mech {
namespace {

using soc::SimTime;
using Line = std::array<std::uint8_t, kBytesPerLine>;
// Simulated time is counted in nanoseconds, so 1 ms is 1,000,000.
constexpr SimTime kUs = 1000;
constexpr SimTime kMs = 1000 * kUs;

constexpr std::uint32_t kGpdcon = IOP_PHYS_BASE + 0x30, kGpddat = IOP_PHYS_BASE + 0x34;
constexpr std::uint32_t kGpecon = IOP_PHYS_BASE + 0x40, kGpedat = IOP_PHYS_BASE + 0x44,
                        kGpeup = IOP_PHYS_BASE + 0x48;
constexpr std::uint32_t kTcfg0 = PWM_PHYS_BASE, kTcfg1 = PWM_PHYS_BASE + 4, kTcon = PWM_PHYS_BASE + 8;
constexpr std::uint32_t kTcntb0 = PWM_PHYS_BASE + 0x0C, kTcntb1 = PWM_PHYS_BASE + 0x18;
constexpr std::uint32_t kSpcon0 = SPI_PHYS_BASE, kSppin0 = SPI_PHYS_BASE + 8, kSppre0 = SPI_PHYS_BASE + 0x0C;
constexpr std::uint32_t kDisrc1 = DMA_PHYS_BASE + 0x40, kDisrcc1 = DMA_PHYS_BASE + 0x44,
                        kDidst1 = DMA_PHYS_BASE + 0x48;
constexpr std::uint32_t kDidstc1 = DMA_PHYS_BASE + 0x4C, kDcon1 = DMA_PHYS_BASE + 0x50,
                        kDmasktrig1 = DMA_PHYS_BASE + 0x60;
constexpr std::uint32_t kBuffer = 0x30020000;

class MechanismTest : public ::testing::Test {
 protected:
  // With the manual clock the tests move time themselves through step(), so exact durations can be
  // expected whatever the speed of the host.
  MechanismTest() : soc_(soc::SocOptions{.clock = soc::ClockMode::Manual}) {
    // The process id and test name keep tests that run side by side out of each other's paper; the
    // removal below clears what an earlier process with the same id may have left.
    folder_ = std::filesystem::temp_directory_path() /
              ("mechanism-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    mech_ = std::make_unique<Mechanism>(soc_, folder_.string());
    // Ports, SPI and DMA as the engine sets them up.
    w(kGpdcon, 0x55555555);
    // 0x0FF0 sets D4 to D11 high: motor off, cutter braked, no pulse. D0, D12 and D13 start low,
    // which the buzzer and indicator tests build on.
    w(kGpddat, 0x0FF0);
    w(kGpecon, r(kGpecon) & ~0xFFFFu);
    w(kGpeup, r(kGpeup) & ~0xFFu);
    w(kSpcon0, 0);
    w(kSppin0, 2);
    w(kSpcon0, 0x18);
    w(kSppre0, 6);
    w(kDisrc1, kBuffer);
    w(kDisrcc1, 0);
    w(kDidst1, SPI_PHYS_BASE + 0x10);
    w(kDidstc1, 3);
    // The low bits hold the transfer count: 0x48 is 72, one byte for every eight of the 576 dots.
    w(kDcon1, 0xA3C00048);
  }
  ~MechanismTest() override {
    // The mechanism goes before its paper folder is deleted, so nothing of it still uses the
    // folder.
    mech_.reset();
    std::filesystem::remove_all(folder_);
  }
  std::uint32_t r(std::uint32_t a) { return soc_.read32(a); }
  void w(std::uint32_t a, std::uint32_t v) { soc_.write32(a, v); }

  void startHeadTransfer(unsigned slot) {
    // The channel is switched off and the SPI port reset before the source address changes, so a
    // new transfer does not mix with the one before.
    w(kDmasktrig1, r(kDmasktrig1) & ~DMASKTRIG_ON);
    w(kSpcon0, 0);
    w(kSpcon0, 0x18);
    // Each slot is 73 bytes, a zero and then the 72 of the line; the 1 skips the zero. Slot 2 is
    // read from kBuffer + 147.
    w(kDisrc1, kBuffer + 1 + 73 * slot);
    // 0x58 is 0x18 with bit 6 set, which moves the SPI port from polling to DMA requests. The
    // channel is switched on last, when both ends are ready.
    w(kSpcon0, 0x58);
    w(kDmasktrig1, r(kDmasktrig1) | DMASKTRIG_ON);
  }
  // Steps time until the motor has taken `steps` steps (bounded).
  bool runToStep(std::uint64_t steps) {
    // At most 100000 steps of 10 µs, one simulated second. The caller learns of a motor step
    // within about 10 µs of it, which the lateness test depends on.
    for (int i = 0; i < 100000; ++i) {
      if (mech_->state().motorSteps >= steps) return true;
      soc_.step(10 * kUs);
    }
    return false;
  }
  // Prints the lines as the engine does: each step burns the line the head
  // holds and starts the transfer of the next. `lateAfter`: for that step
  // the next transfer is started only after the following step.
  void printLines(const std::vector<Line>& lines, std::uint32_t burnCounts = 1000, int lateAfter = -1) {
    std::uint8_t* slots = soc::PhysicalMemory::instance().bytes() + (kBuffer - SDRAM_PHYS_BASE);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      slots[73 * i] = 0;
      std::copy(lines[i].begin(), lines[i].end(), slots + 73 * i + 1);
    }
    // The motor's step count runs on through a whole test, so steps are counted from here and
    // printLines can be called more than once.
    std::uint64_t base = mech_->state().motorSteps;
    w(kGpddat, r(kGpddat) & ~0x30u);
    // The first line is sent before timer 0 starts, so the head is already filled when the first
    // step burns it.
    startHeadTransfer(0);
    w(kTcfg0, (r(kTcfg0) & 0xFF00) | 0x18);
    w(kTcfg1, r(kTcfg1) & 0x00FFFFF0);
    w(kTcon, (r(kTcon) & ~0xFFu) | 0x08);
    // A prescaler value of 24 divides by 25 and the divider by 2, so at a 50 MHz PCLK a count
    // lasts 1 µs and 2000 counts make a step about every 2 ms.
    w(kTcntb0, 2000);
    w(kTcon, r(kTcon) | 0x02);
    // Bit 1 loaded the count into the timer and has to be cleared again before the start. The mask
    // 0xF7 leaves bit 3, auto reload, set, so the steps keep coming.
    w(kTcon, r(kTcon) & ~0xF7u);
    w(kTcon, r(kTcon) | 0x01);
    w(kTcfg1, r(kTcfg1) & 0x00FFFF0F);
    w(kTcon, r(kTcon) & ~0xF00u);
    w(kTcntb1, burnCounts);
    w(kTcon, r(kTcon) | 0x200);
    w(kTcon, (r(kTcon) & ~0xF00u) | 0x100);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Step i + 1 burns line i, so only after it may the head be refilled with line i + 1.
      ASSERT_TRUE(runToStep(base + i + 1));
      w(kTcntb1, burnCounts);
      if (i + 1 == lines.size()) break;
      if (int(i) == lateAfter) {
        // Lets one more step pass with no new bytes sent: it burns the old line again, and the
        // transfer that follows is late. The loop then ends, so the remaining lines are not
        // printed.
        ASSERT_TRUE(runToStep(base + i + 2));
      }
      startHeadTransfer(unsigned(i + 1));
      if (int(i) == lateAfter) break;
    }
    w(kDmasktrig1, r(kDmasktrig1) & ~DMASKTRIG_ON);
    w(kSpcon0, 0);
    w(kSpcon0, 0x18);
    // Timer 0 loses its start and auto reload bits before D4 and D5 go high, so no further step is
    // taken.
    w(kTcon, r(kTcon) & ~0x09u);
    w(kGpddat, r(kGpddat) | 0x30);
  }
  // Runs a cut as the engine does; false when the blade did not leave or
  // did not come home within a second per phase.
  bool cut(unsigned variant) {
    // Both lines go low first, which brakes the motor, so the drive starts with just one line
    // high: D7 for variant 0, the full cut, and D6 for the partial one.
    w(kGpddat, r(kGpddat) & ~0xC0u);
    w(kGpddat, r(kGpddat) | (variant == 0 ? 0x80u : 0x40u));
    bool ok = waitHome(false) && waitHome(true);
    w(kGpddat, r(kGpddat) | 0xC0);
    return ok;
  }
  bool waitHome(bool home) {
    for (int ms = 0; ms < 1000; ++ms) {
      if (((r(kGpedat) & 1) == 0) == home) return true;
      // The blade's return is seen within 1 ms. Until the brake it may run that far into the next
      // cycle, well short of the 20 ms at which it leaves the switch.
      soc_.step(1 * kMs);
    }
    return false;
  }
  static Line pattern(unsigned seed) {
    Line l{};
    // Values wrap at 256; seed 1 starts 37, 48, 59. Neighbouring bytes differ and so do the lines
    // of different seeds, so shifted or swapped data shows up.
    for (unsigned i = 0; i < kBytesPerLine; ++i) l[i] = std::uint8_t(seed * 37 + i * 11);
    return l;
  }
  // The dots of the rows as the paper shows them (pixel darker than mid grey).
  static std::vector<Line> dotsOf(const std::vector<std::uint8_t>& pixels) {
    std::vector<Line> rows(pixels.size() / kDotsPerLine);
    for (std::size_t y = 0; y < rows.size(); ++y)
      for (unsigned x = 0; x < kDotsPerLine; ++x)
        if (pixels[y * kDotsPerLine + x] < 128) rows[y][x / 8] |= std::uint8_t(0x80 >> (x % 8));
    return rows;
  }

  soc::Soc soc_;
  std::filesystem::path folder_;
  std::unique_ptr<Mechanism> mech_;
};

TEST_F(MechanismTest, BurnedLinesLandOnThePaperDotForDot) {
  std::vector<Line> lines = {pattern(1), pattern(2), Line{}, pattern(3)};
  // Only the first and last dots of this line are burned, so a shift by a single dot would show at
  // either edge.
  lines[2][0] = 0x80;
  lines[2][71] = 0x01;
  printLines(lines);
  auto pixels = mech_->rollPixels();
  EXPECT_EQ(dotsOf(pixels), lines);
  EXPECT_EQ(pixels[2 * kDotsPerLine], DotGrey(1000 * kUs));  // 1000 counts of 1 µs
  auto s = mech_->state();
  EXPECT_EQ(s.motorSteps, 4u);
  EXPECT_EQ(s.incompleteLines, 0u);
  EXPECT_FALSE(s.motorEnergised);
}

TEST_F(MechanismTest, NothingLandsOnThePaperWithTheLidOpenOrThePaperOut) {
  for (Sensor fault : {Sensor::Lid, Sensor::PaperBreak}) {
    // Each pass has one fault alone: first the lid open with paper in, then the lid closed with
    // the paper out. Two lines per pass give the four counted below.
    mech_->setSensor(Sensor::Lid, fault != Sensor::Lid);
    mech_->setSensor(Sensor::PaperBreak, fault == Sensor::PaperBreak);
    printLines({pattern(1), pattern(2)});
  }
  auto s = mech_->state();
  EXPECT_EQ(s.motorSteps, 4u);
  EXPECT_EQ(s.linesWithoutPaper, 4u);
  EXPECT_EQ(s.linesOnRoll, 0u);
}

TEST_F(MechanismTest, BurnTimeComesFromTimerOnesBuffer) {
  printLines({pattern(5)}, 250);
  auto pixels = mech_->rollPixels();
  // Looks for the first burned dot, since an unburned one would say nothing about burn time.
  // Pattern 5 starts with 185, whose top bit is set, so x stays 0.
  unsigned x = 0;
  while (!(pattern(5)[x / 8] & (0x80 >> (x % 8)))) ++x;
  EXPECT_EQ(pixels[x], DotGrey(250 * kUs));
}

TEST_F(MechanismTest, ACutWritesThePieceWithItsRowsAndVariant) {
  struct Case {
    unsigned variant;
    const char* name;
  };
  // The number in the name runs on across both kinds of cut, so the order of the cases matters.
  const Case cases[] = {{0, "000001-full-cut.png"}, {1, "000002-partial-cut.png"}};
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Line> lines = {pattern(c.variant + 7), pattern(c.variant + 8), pattern(c.variant + 9)};
    printLines(lines);
    ASSERT_TRUE(cut(c.variant));
    auto s = mech_->state();
    EXPECT_EQ(s.lastPiece, (folder_ / c.name).string());
    EXPECT_EQ(s.linesOnRoll, 0u);
    EXPECT_TRUE(s.cutterHome);
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(ReadPaperPng(s.lastPiece, width, height, pixels));
    EXPECT_EQ(width, kDotsPerLine);
    EXPECT_EQ(dotsOf(pixels), lines);
  }
}

TEST_F(MechanismTest, ThePieceOnTheRollIsWrittenAtShutdown) {
  printLines({pattern(4), pattern(6)});
  // Writing the roll leaves the piece on it and uses up no number: finish() still writes both
  // lines, as piece 000001, and roll.png is gone afterwards.
  EXPECT_EQ(mech_->writeRoll(), (folder_ / "roll.png").string());
  EXPECT_EQ(mech_->finish(), (folder_ / "000001-uncut.png").string());
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(ReadPaperPng((folder_ / "000001-uncut.png").string(), width, height, pixels));
  EXPECT_EQ(height, 2u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "roll.png"));
}

TEST_F(MechanismTest, AJammedCutterNeverReturnsHome) {
  printLines({pattern(1)});
  mech_->setJam(true);
  // The blade does leave home, as a jam holds it at 40 ms and the switch opens at 20 ms; it is the
  // wait for its return that runs out.
  EXPECT_FALSE(cut(0));
  soc_.step(5000 * kMs);
  auto s = mech_->state();
  EXPECT_FALSE(s.cutterHome);
  EXPECT_TRUE(s.cutterJammed);
  EXPECT_EQ(r(kGpedat) & 1, 1u);
  EXPECT_EQ(s.piecesWritten, 0u);
  EXPECT_EQ(s.linesOnRoll, 1u);
  // Cleared, the next drive finishes the cycle and makes the cut.
  mech_->setJam(false);
  // The blade goes on from 40 ms, so the first wait is met at once and the cut comes after another
  // 260 ms of driving.
  EXPECT_TRUE(cut(0));
  EXPECT_EQ(mech_->state().piecesWritten, 1u);
}

TEST_F(MechanismTest, SensorsReadOnTheirPins) {
  // At rest: lid closed (E2), everything else inactive, cutter home (E0 = 0).
  EXPECT_EQ(r(kGpedat) & 0x7F, 0x04u);
  struct Case {
    Sensor sensor;
    unsigned line;
  };
  const Case cases[] = {{Sensor::E1, 1},      {Sensor::Lid, 2}, {Sensor::Button, 3},
                        {Sensor::NearEnd, 4}, {Sensor::E5, 5},  {Sensor::PaperBreak, 6}};
  for (auto c : cases) {
    SCOPED_TRACE(c.line);
    // Each line is flipped from its present level and put back, so the lid, active at rest, is
    // tested the other way round and every case starts from rest.
    bool wasActive = r(kGpedat) & (1u << c.line);
    mech_->setSensor(c.sensor, !wasActive);
    EXPECT_EQ(bool(r(kGpedat) & (1u << c.line)), !wasActive);
    EXPECT_EQ(mech_->state().sensors[c.line], !wasActive);
    mech_->setSensor(c.sensor, wasActive);
    EXPECT_EQ(bool(r(kGpedat) & (1u << c.line)), wasActive);
  }
}

TEST_F(MechanismTest, AnalogueInputsReachAdcChannelsOneAndTwo) {
  EXPECT_TRUE(mech_->setAnalog(1, 123));
  EXPECT_TRUE(mech_->setAnalog(2, 801));
  EXPECT_FALSE(mech_->setAnalog(3, 5));
  constexpr std::uint32_t kAdccon = ADC_PHYS_BASE, kAdcdat0 = ADC_PHYS_BASE + 0x0C;
  for (auto [channel, expected] : {std::pair{1u, 123u}, std::pair{2u, 801u}}) {
    // Bits 3 to 5 select the channel and bit 0 starts the conversion. The prescaler is at its
    // largest, 256: at a 50 MHz PCLK five converter clocks take 25.6 µs, within the 30 µs stepped
    // below.
    w(kAdccon, 0x7FC0 | (channel << 3) | 1);
    soc_.step(30 * kUs);
    EXPECT_EQ(r(kAdcdat0) & 0x3FF, expected);
  }
}

TEST_F(MechanismTest, TheTunePlayedIsRecordedAsNotes) {
  // 99 inversions of D0 every 500 µs, then D0 high: a 1 kHz beep of about 50 ms.
  for (int i = 0; i < 99; ++i) {
    soc_.step(500 * kUs);
    w(kGpddat, r(kGpddat) ^ 0x01);
  }
  soc_.step(500 * kUs);
  w(kGpddat, r(kGpddat) | 0x01);
  // A stretch of silence lets the recorder close the note before it is read.
  soc_.step(100 * kMs);
  auto s = mech_->state();
  ASSERT_EQ(s.tune.size(), 1u);
  EXPECT_NEAR(s.tune[0].frequencyHz, 1000.0, 1.0);
  // 99 half periods of 500 µs make 49.5 ms.
  EXPECT_NEAR(double(s.tune[0].duration), 49.5e6, 1e6);
  EXPECT_FALSE(s.buzzerSounding);
}

TEST_F(MechanismTest, TonesThatFollowEachOtherAreSeparateNotes) {
  // Half periods of 250, 225 and 200 µs, 200 inversions each, no pause between.
  for (SimTime half : {250 * kUs, 225 * kUs, 200 * kUs}) {
    for (int i = 0; i < 200; ++i) {
      soc_.step(half);
      w(kGpddat, r(kGpddat) ^ 0x01);
    }
  }
  soc_.step(100 * kMs);
  auto s = mech_->state();
  ASSERT_EQ(s.tune.size(), 3u);
  // A full period is two inversions: 2 × 250 µs gives 2000 Hz, 2 × 225 µs gives 2222.2 Hz and 2 ×
  // 200 µs gives 2500 Hz.
  EXPECT_NEAR(s.tune[0].frequencyHz, 2000.0, 1.0);
  EXPECT_NEAR(s.tune[1].frequencyHz, 2222.2, 1.0);
  EXPECT_NEAR(s.tune[2].frequencyHz, 2500.0, 1.0);
  EXPECT_NEAR(double(s.tune[1].duration), 200 * 225e3, 500e3);
}

TEST_F(MechanismTest, IndicatorsAndPulseOutput) {
  w(kGpddat, (r(kGpddat) & ~0x3000u) | 0x2000);  // D13 high, D12 low
  auto s = mech_->state();
  EXPECT_FALSE(s.indicator1);
  EXPECT_TRUE(s.indicator2);
  w(kGpddat, r(kGpddat) & ~0x800u);
  soc_.step(1000 * kMs);
  // The pulse is counted and measured when D11 rises again, so the state is read after this write.
  w(kGpddat, r(kGpddat) | 0x800);
  s = mech_->state();
  EXPECT_EQ(s.pulses, 1u);
  EXPECT_EQ(s.lastPulseLength, 1000 * kMs);
}

TEST_F(MechanismTest, StepLatenessCountsATransferStartedAfterTheNextStep) {
  printLines({pattern(1), pattern(2), pattern(3)});
  StepStats onTime = mech_->stepStats();
  EXPECT_EQ(onTime.steps, 3u);
  EXPECT_EQ(onTime.judged, 2u);  // the last step has no following line
  EXPECT_EQ(onTime.late, 0u);
  ASSERT_EQ(onTime.recent.size(), 2u);
  // The transfer follows its step within the 10 µs polling of runToStep, hence a limit of 20 µs.
  EXPECT_LT(onTime.recent[0].transferAt - onTime.recent[0].stepAt, 20 * kUs);
  mech_->clearStepStats();
  // The transfer due after the first step starts only after the second. That second step finds no
  // new bytes in the head, so it also counts as an incomplete line.
  printLines({pattern(1), pattern(2), pattern(3)}, 1000, 0);
  StepStats late = mech_->stepStats();
  EXPECT_EQ(late.late, 1u);
  EXPECT_GE(mech_->state().incompleteLines, 1u);
}

}  // namespace
}  // namespace ce::mech
