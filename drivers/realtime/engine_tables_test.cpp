/*
 * Checks the motor-step, output and tune tables against fixed numbers, without hardware or
 * threads. The ramp tests push slots through a real LineQueue and feed its look-ahead to
 * ComputeMotorStep, handing each step's acceleration index to the next, so they cover the queue's
 * count and the step decision together. The burn, output and tune tests call one function directly
 * with chosen inputs, many of them at the edges of a range.
 */
#include "drivers/realtime/engine_tables.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivers/realtime/line_queue.h"

namespace realtime {
namespace {

struct StepRecord {
  std::uint32_t stepCounts;
  std::uint32_t burnCounts;
};

// Runs the motor-step decision over a queue as the motor thread does: one
// step per queued dot line, stopping when no dot line is ahead.
std::vector<StepRecord> RunRamp(const std::vector<BYTE>& kinds, std::uint8_t burnIndex = 2,
                                std::uint16_t analogue2 = 0) {
  std::vector<std::uint8_t> buffer(LineQueue::kBufferSize);
  LineQueue queue;
  queue.Attach(buffer.data());
  for (BYTE kind : kinds) {
    RTT_SLOT slot{kind, {}};
    EXPECT_EQ(queue.InsertSlots(reinterpret_cast<const BYTE*>(&slot), 1), RTT_RESULT_DONE);
  }
  std::vector<StepRecord> steps;
  std::uint8_t accel = 0;
  // A queue that is empty or starts with a command has a look-ahead of 0, so no step is taken.
  bool running = queue.LookAhead() > 0;
  while (running) {
    const MotorStep step = ComputeMotorStep(queue.LookAhead(), accel, burnIndex, analogue2);
    accel = step.accelIndex;
    steps.push_back({step.stepCounts, step.burnCounts});
    // Nothing resets this queue, so the generation read here still matches and the callback runs.
    // It gets the look-ahead after the line is removed; 0 there ends the run.
    EXPECT_TRUE(queue.CompleteLine(queue.Generation(),
                                   [&](std::uint8_t, std::uint32_t ahead) { running = ahead > 0; }));
  }
  return steps;
}

// A slowing motor with n lines ahead uses table entry n - 1: step 18 has 30 - 18 = 12 ahead and
// takes entry 11, step 29 has 1 ahead and takes entry 0. Step 17 still has 13 ahead and keeps full
// speed.
TEST(MotorRamp, ThirtyLinesAccelerateRunAndDecelerate) {
  const std::vector<StepRecord> steps = RunRamp(std::vector<BYTE>(30, RTT_SLOT_LINE), 2);
  ASSERT_EQ(steps.size(), 30u);
  for (std::size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(steps[k].stepCounts, kStepTable[k]) << "accelerating step " << k;
    EXPECT_EQ(steps[k].burnCounts, kStepTable[k] / 2) << "accelerating step " << k;
  }
  for (std::size_t k = 12; k < 18; ++k) {
    EXPECT_EQ(steps[k].stepCounts, 900u) << "full speed step " << k;
    EXPECT_EQ(steps[k].burnCounts, 350u) << "table burn, index 2";
  }
  for (std::size_t k = 18; k < 30; ++k) {
    EXPECT_EQ(steps[k].stepCounts, kStepTable[29 - k]) << "decelerating step " << k;
    EXPECT_EQ(steps[k].burnCounts, kStepTable[29 - k] / 2);
  }
}

// The look-ahead runs from 5 down to 1. A motor already slowing with 5 ahead would use entry 4,
// but one at rest stays on the first entry.
TEST(MotorRamp, FiveLinesBeforeACutNeverLeaveStandstill) {
  std::vector<BYTE> kinds(5, RTT_SLOT_LINE);
  kinds.push_back(RTT_SLOT_CUT);
  const std::vector<StepRecord> steps = RunRamp(kinds);
  ASSERT_EQ(steps.size(), 5u) << "the motor stops on the line before the cut";
  for (const StepRecord& s : steps) {
    EXPECT_EQ(s.stepCounts, 2000u);
    EXPECT_EQ(s.burnCounts, 1000u);
  }
}

TEST(MotorRamp, CommandBeyondTheWindowStillSlowsTheMotorInTime) {
  // 20 lines, a tune, 20 lines: the motor must be back at rest on line 20.
  std::vector<BYTE> kinds(20, RTT_SLOT_LINE);
  kinds.push_back(RTT_SLOT_TUNE);
  // The tune starts outside the look-ahead window, so the count is the queue length: 21 on step 0,
  // 13 on step 8. On step 9 the tune is 11 slots away and the count becomes 11, skipping 12.
  const std::vector<StepRecord> steps = RunRamp(kinds);
  ASSERT_EQ(steps.size(), 20u);
  EXPECT_EQ(steps.back().stepCounts, 2000u);
}

// Indices above 4 burn as long as index 4.
TEST(MotorRamp, BurnIndexSelectsTheFullSpeedBurn) {
  const std::uint32_t expected[] = {250, 300, 350, 400, 430, 430, 430};
  const std::uint8_t indices[] = {0, 1, 2, 3, 4, 5, 255};
  for (std::size_t k = 0; k < std::size(indices); ++k) {
    EXPECT_EQ(ComputeMotorStep(100, kFullSpeedIndex, indices[k], 0).burnCounts, expected[k])
        << "burn index " << int(indices[k]);
  }
}

// The limits 600, 700 and 800 still belong to the cooler range. Above them 430 counts become 330,
// then half (215), then a quarter rounded down (107).
TEST(MotorRamp, HotHeadShortensTheBurn) {
  struct Case {
    std::uint16_t analogue2;
    std::uint32_t burn;
  };
  // Full speed with burn index 4 (430 counts).
  const Case cases[] = {{0, 430},   {600, 430}, {601, 330}, {650, 330}, {700, 330},
                        {701, 215}, {750, 215}, {800, 215}, {801, 107}, {1023, 107}};
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeMotorStep(100, kFullSpeedIndex, 4, c.analogue2).burnCounts, c.burn)
        << "analogue input 2 at " << c.analogue2;
  }
  EXPECT_EQ(ComputeMotorStep(0, 0, 2, 750).burnCounts, 500u) << "standstill burn halved";
}

TEST(OutputOperation, Table) {
  struct Case {
    std::uint8_t current, operation, value, result;
  };
  const Case cases[] = {
      {0, RTT_OUTPUTS_REPLACE, 7, 3},  // values above 3 count as 3
      {3, RTT_OUTPUTS_REPLACE, 1, 1},
      {1, RTT_OUTPUTS_SET, 2, 3},
      {3, RTT_OUTPUTS_CLEAR, 1, 2},
      {2, RTT_OUTPUTS_CLEAR, 200, 0},
      {1, RTT_OUTPUTS_INVERT, 3, 2},
      {2, 9, 3, 2},  // unknown: unchanged
      {2, 4, 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyOutputOperation(c.current, c.operation, c.value), c.result)
        << "current " << int(c.current) << " op " << int(c.operation) << " value " << int(c.value);
  }
}

TEST(BuiltInTunes, UnknownNumbersPlayTheOpeningScale) {
  // Comparing addresses shows that an unknown number yields the very same tune object, not an
  // equal copy.
  for (std::uint8_t n : {0, 4, 255}) EXPECT_EQ(&BuiltInTune(n), &BuiltInTune(0)) << "tune " << int(n);
  EXPECT_EQ(BuiltInTune(0)[0].period, 250u);
  EXPECT_EQ(BuiltInTune(0)[9].flag, ToneFlag::End);
}

// Even entries are tones and odd ones rests, so entries 0 to 16 hold 9 tones and 8 rests, and the
// end mark follows in entry 17.
TEST(BuiltInTunes, AlarmAlternatesNineTonesWithRests) {
  const Tune& alarm = BuiltInTune(2);
  for (std::size_t k = 0; k < 17; ++k) {
    EXPECT_EQ(alarm[k].flag, k % 2 == 0 ? ToneFlag::Tone : ToneFlag::Rest) << k;
    EXPECT_EQ(alarm[k].count, k % 2 == 0 ? 700u : 1200u) << k;
  }
  EXPECT_EQ(alarm[17].flag, ToneFlag::End);
}

}  // namespace
}  // namespace realtime
