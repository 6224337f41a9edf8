/*
 * Computes motor step timing, burn times and indicator values, and holds the built-in tunes as
 * constants. ComputeMotorStep chooses a step and burn from the look-ahead and the ramp index, then
 * passes the burn through CorrectBurnForHead. It keeps no state: the caller feeds the returned
 * accelIndex into the next call.
 */
#include "drivers/realtime/engine_tables.h"

#include <algorithm>

namespace realtime {

std::uint32_t FullSpeedBurn(std::uint8_t burnIndex) {
  return kBurnTable[std::min<std::size_t>(burnIndex, kBurnTable.size() - 1)];
}

std::uint32_t CorrectBurnForHead(std::uint32_t burn, std::uint16_t analogue2) {
  // The highest limit is tested first and each is exclusive: a burn of 400 stays 400 at reading
  // 600, then becomes 300 at 601, 200 at 701 and 100 at 801.
  if (analogue2 > 800) return burn / 4;
  if (analogue2 > 700) return burn / 2;
  // The values are unsigned, so a burn of 100 or less gives 0 instead of wrapping.
  if (analogue2 > 600) return burn > 100 ? burn - 100 : 0;
  return burn;
}

MotorStep ComputeMotorStep(std::uint32_t lookAhead, std::uint8_t accelIndex, std::uint8_t burnIndex,
                           std::uint16_t analogue2) {
  MotorStep step{};
  accelIndex = std::min(accelIndex, kFullSpeedIndex);
  if (lookAhead > kLookAheadWindow && accelIndex < kFullSpeedIndex) {
    // Reads the table before advancing: index 0 gives step 2000, burn 1000 and index 1; index 11
    // gives step 900 and index 12, full speed.
    step.stepCounts = kStepTable[accelIndex];
    step.burnCounts = step.stepCounts / 2;
    step.accelIndex = accelIndex + 1;
  } else if (lookAhead > kLookAheadWindow) {
    step.stepCounts = kFullSpeedStep;
    step.burnCounts = FullSpeedBurn(burnIndex);
    step.accelIndex = kFullSpeedIndex;
  } else if (accelIndex > 0) {
    // Slowing down steps back before reading, so index 12 uses entry 11, the table's last.
    step.accelIndex = accelIndex - 1;
    step.stepCounts = kStepTable[step.accelIndex];
    step.burnCounts = step.stepCounts / 2;
  } else {
    step.stepCounts = kStandstillStep;
    step.burnCounts = kStandstillBurn;
    step.accelIndex = 0;
  }
  step.burnCounts = CorrectBurnForHead(step.burnCounts, analogue2);
  return step;
}

std::uint8_t ApplyOutputOperation(std::uint8_t current, std::uint8_t operation, std::uint8_t value) {
  // Limited, not masked: 5 becomes 3, not 1.
  value = std::min<std::uint8_t>(value, 3);
  current &= 3;
  switch (operation) {
    case RTT_OUTPUTS_REPLACE:
      return value;
    case RTT_OUTPUTS_SET:
      return current | value;
    case RTT_OUTPUTS_CLEAR:
      return current & ~value & 3;
    case RTT_OUTPUTS_INVERT:
      return current ^ value;
    default:
      return current;
  }
}

namespace {

constexpr TuneEntry T(std::uint32_t period, std::uint32_t count) { return {period, count, ToneFlag::Tone}; }
constexpr TuneEntry R(std::uint32_t period, std::uint32_t count) { return {period, count, ToneFlag::Rest}; }
// The default flag is End, so unfilled entries behind it also read as End.
constexpr TuneEntry kEnd{};

// The opening scale, also played for any unknown number.
constexpr Tune kTune0 = {T(250, 200), T(225, 200), T(200, 200), T(175, 200), T(150, 200),
                         T(175, 200), T(200, 200), T(225, 200), T(250, 200), kEnd};
// The job beep.
constexpr Tune kTune1 = {T(500, 100), kEnd};
// The alarm: nine tones with rests between them.
constexpr Tune kTune2 = {T(200, 700), R(200, 1200), T(200, 700), R(200, 1200), T(200, 700), R(200, 1200),
                         T(200, 700), R(200, 1200), T(200, 700), R(200, 1200), T(200, 700), R(200, 1200),
                         T(200, 700), R(200, 1200), T(200, 700), R(200, 1200), T(200, 700), kEnd};
constexpr Tune kTune3 = {R(200, 1200), T(200, 700), R(200, 1200), T(200, 700), R(200, 10000), kEnd};

}  // namespace

const Tune& BuiltInTune(std::uint8_t number) {
  switch (number) {
    case 1:
      return kTune1;
    case 2:
      return kTune2;
    case 3:
      return kTune3;
    default:
      return kTune0;
  }
}

}  // namespace realtime
