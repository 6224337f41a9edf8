#include "drivers/realtime/realtime_engine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "drivers/realtime/engine_hardware.h"
#include "drivers/realtime/engine_tables.h"
#include "drivers/realtime/engine_test_rig.h"

namespace realtime::testing {
namespace {

std::vector<Line> Job(std::uint32_t count, std::uint32_t first = 0) {
  std::vector<Line> lines;
  for (std::uint32_t i = 0; i < count; ++i) lines.push_back(PatternLine(first + i));
  return lines;
}

RTT_SLOT Command(BYTE kind, BYTE a = 0, BYTE b = 0) {
  RTT_SLOT slot{kind, {}};
  slot.payload[0] = a;
  slot.payload[1] = b;
  return slot;
}

RTT_SLOT LineSlot(const Line& line) {
  RTT_SLOT slot{RTT_SLOT_LINE, {}};
  std::memcpy(slot.payload, line.data(), kBytesPerLine);
  return slot;
}

// The step settings the motor thread writes for a run of `lines` dot lines
// with nothing after them, as they are in force step by step: the first
// step from rest, then each step with the setting written at the one before.
std::vector<std::uint32_t> ExpectedSteps(std::uint32_t lines) {
  std::vector<std::uint32_t> steps = {2000};
  std::uint8_t accel = 0;
  for (std::uint32_t ahead = lines; ahead > 1; --ahead) {
    if (ahead > 12 && accel < 12) steps.push_back(kStepTable[accel++]);
    else if (ahead > 12) steps.push_back(900);
    else if (accel > 0) steps.push_back(kStepTable[--accel]);
    else steps.push_back(2000);
  }
  return steps;
}

TEST(EngineTiming, ThirtyLinesFollowTheRampAndBurnTimes) {
  EngineRig rig;
  ASSERT_EQ(rig.QueueLines(Job(30)), RTT_RESULT_DONE);
  ASSERT_TRUE(rig.WaitIdle());

  const std::vector<StepRecord> steps = rig.Steps();
  ASSERT_EQ(steps.size(), 30u) << "one motor step per line, then the motor stops";
  // Steps in force: 2000 from rest, the ramp 2000…900, full speed, the ramp back.
  const std::vector<std::uint32_t> expected = {2000, 2000, 1900, 1800, 1700, 1600, 1500, 1400, 1300, 1200, 1100,
                                               1000, 900,  900,  900,  900,  900,  900,  900,  900,  1000, 1100,
                                               1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900};
  ASSERT_EQ(ExpectedSteps(30), expected);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    EXPECT_EQ(steps[k].stepCounts, expected[k]) << "step " << k;
    // Burn: 1000 from rest, half the step on the ramps, the table (index 2) at full speed.
    const std::uint32_t burn = k == 0 ? 1000 : (k >= 13 && k <= 18) ? 350 : expected[k] / 2;
    EXPECT_EQ(steps[k].burnCounts, burn) << "step " << k;
    EXPECT_TRUE(steps[k].burned) << "step " << k;
  }
  // Each step lasts its count (+1 tick for the reload) of PCLK/50 = 1 µs.
  for (std::size_t k = 1; k < steps.size(); ++k) {
    const SimTime ns = steps[k].at - steps[k - 1].at;
    EXPECT_NEAR(double(ns), steps[k].stepCounts * 1000.0, 1500.0) << "step " << k;
  }
  EXPECT_EQ(rig.Paper(), Job(30)) << "the lines reach the paper pixel for pixel, in order";
  EXPECT_EQ(rig.PortDLevels() & kLinesEngineIdle, kLinesEngineIdle) << "D4/D5 high when stopped";
  EXPECT_FALSE(rig.TimerRunning(0));
}

}  // namespace
}  // namespace realtime::testing
