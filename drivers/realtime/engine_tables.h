// The engine's fixed tables and the arithmetic of one motor step.
//
// Timer-0 counts per step while the motor accelerates, the full-speed burn
// times, the built-in tunes, and the pure step decision that RTT_Thread
// applies to the timer registers on every motor interrupt.
#pragma once

#include <array>
#include <cstdint>

#include "drivers/realtime/rtt_interface.h"

namespace realtime {

// Timer-0 counts per motor step while accelerating; the last entry is full speed.
inline constexpr std::array<std::uint32_t, 12> kStepTable = {2000, 1900, 1800, 1700, 1600, 1500,
                                                             1400, 1300, 1200, 1100, 1000, 900};
inline constexpr std::uint8_t kFullSpeedIndex = 12;
inline constexpr std::uint32_t kFullSpeedStep = 900;
inline constexpr std::uint32_t kStandstillStep = 2000;  // first step from rest
inline constexpr std::uint32_t kStandstillBurn = 1000;

// Timer-1 counts the head burns a line at full speed, by the setup burn index.
inline constexpr std::array<std::uint32_t, 5> kBurnTable = {250, 300, 350, 400, 430};

// Look-ahead beyond which the motor speeds up; at or below it, it slows down.
inline constexpr std::uint32_t kLookAheadWindow = 12;

// The timer settings of the next motor step.
struct MotorStep {
  std::uint32_t stepCounts;  // TCNTB0: length of the next step
  std::uint32_t burnCounts;  // TCNTB1: head burn time of the next line
  std::uint8_t accelIndex;   // acceleration index after this step, 0..12
};

// Full-speed burn time for a setup burn index. Indices above 4 use the last
// (longest) entry rather than reading past the table.
std::uint32_t FullSpeedBurn(std::uint8_t burnIndex);

// Shortens the burn time as the head warms: the higher analogue input 2
// (10 bits), the shorter the burn.
std::uint32_t CorrectBurnForHead(std::uint32_t burn, std::uint16_t analogue2);

// One step of the acceleration ramp: `lookAhead` dot lines ahead (see
// LineQueue::LookAhead), `accelIndex` the index before the step.
MotorStep ComputeMotorStep(std::uint32_t lookAhead, std::uint8_t accelIndex, std::uint8_t burnIndex,
                           std::uint16_t analogue2);

// D13:D12 after an output operation on the current value `current` (0..3).
// The value is limited to 3; an unknown operation leaves `current`.
std::uint8_t ApplyOutputOperation(std::uint8_t current, std::uint8_t operation, std::uint8_t value);

// --- tunes ------------------------------------------------------------------------
enum class ToneFlag : std::uint8_t { Tone = 0, Rest = 1, End = 2 };

// One tune entry: timer-2 period, the number of timer-2 interrupts it lasts, and its kind.
struct TuneEntry {
  std::uint32_t period = 0;
  std::uint32_t count = 0;
  ToneFlag flag = ToneFlag::End;
};

inline constexpr std::size_t kTuneEntries = 20;
using Tune = std::array<TuneEntry, kTuneEntries>;

// The built-in tune for a tune number: 1, 2, 3 as numbered, any other number tune 0.
const Tune& BuiltInTune(std::uint8_t number);

}  // namespace realtime
