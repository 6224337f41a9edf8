#include "drivers/realtime/realtime_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "drivers/realtime/engine_hardware.h"
#include "drivers/realtime/engine_tables.h"
#include "drivers/realtime/engine_test_rig.h"
#include "platform/kernel/device_clock.h"
#include "platform/soc/interrupts.h"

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
    if (ahead > 12 && accel < 12)
      steps.push_back(kStepTable[accel++]);
    else if (ahead > 12)
      steps.push_back(900);
    else if (accel > 0)
      steps.push_back(kStepTable[--accel]);
    else
      steps.push_back(2000);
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
  const std::vector<std::uint32_t> expected = {2000, 2000, 1900, 1800, 1700, 1600, 1500, 1400, 1300, 1200,
                                               1100, 1000, 900,  900,  900,  900,  900,  900,  900,  900,
                                               1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900};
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
  EXPECT_EQ(rig.Roll(), Job(30)) << "the lines reach the paper pixel for pixel, in order";
  EXPECT_EQ(rig.PortDLevels() & kLinesEngineIdle, kLinesEngineIdle) << "D4/D5 high when stopped";
  EXPECT_FALSE(rig.TimerRunning(0));
}

TEST(EngineTiming, FiveLinesBeforeACutStayAtTheStandstillStep) {
  EngineRig rig;
  std::vector<RTT_SLOT> slots;
  for (const Line& line : Job(5)) slots.push_back(LineSlot(line));
  slots.push_back(Command(RTT_SLOT_CUT, 0));
  ASSERT_EQ(rig.QueueSlots(slots), RTT_RESULT_DONE);
  ASSERT_TRUE(rig.WaitIdle());
  // The blade made its cycle. (It may make a second one: the driver's two
  // home readings are paced in host time, the blade in simulated time.)
  ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.CutsCompleted() >= 1; }));

  const std::vector<StepRecord> steps = rig.Steps();
  ASSERT_EQ(steps.size(), 5u) << "the motor stops on the line before the cut";
  for (const StepRecord& step : steps) {
    EXPECT_EQ(step.stepCounts, 2000u);
    EXPECT_EQ(step.burnCounts, 1000u);
  }
  // The cut starts only after the motor has stopped: D7 drives it (variant 0), D6 stays low.
  const std::vector<PinEvent> pins = rig.PortDEvents();
  SimTime cutStart = 0;
  for (const PinEvent& e : pins) {
    if ((e.changed & kLinesCutter) && (e.levels & kLinesCutter) == kLineCutterA) cutStart = e.at;
  }
  EXPECT_GT(cutStart, steps.back().at);
  EXPECT_EQ(rig.PortDLevels() & kLinesCutter, kLinesCutter) << "both cutter lines high at rest";
  EXPECT_EQ(rig.State().faults, 0);
  EXPECT_EQ(rig.HeadOutput(), Job(5));
  EXPECT_EQ(rig.Roll().size(), 0u) << "the cut took the piece off the roll";
}

// One cut is one cycle of the blade at every speed: the driver stops the
// blade on its two home readings before it leaves home again (20 ms of
// simulated time later), also when the device's clocks run 1000 times as
// fast as the host's.
TEST(EngineTiming, ACutIsOneCycleOfTheBladeAtEverySpeed) {
  for (double speed : {1.0, 10.0, 100.0, 1000.0}) {
    SCOPED_TRACE(speed);
    ce::host::SetDeviceSpeed(speed);
    {
      EngineRig rig(speed);
      std::vector<RTT_SLOT> slots;
      for (const Line& line : Job(3)) slots.push_back(LineSlot(line));
      slots.push_back(Command(RTT_SLOT_CUT, 0));
      ASSERT_EQ(rig.QueueSlots(slots), RTT_RESULT_DONE);
      ASSERT_TRUE(rig.WaitIdle());
      ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.CutsCompleted() >= 1; }));
      // Long enough in simulated time for a second cycle to complete.
      const ce::soc::SimTime end = rig.soc().now() + 400'000'000;
      ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.soc().now() >= end; }));
      EXPECT_EQ(rig.CutsCompleted(), 1);
      EXPECT_EQ(rig.State().faults, 0);
    }
    ce::host::SetDeviceSpeed(1.0);
  }
}

TEST(EngineTiming, HotHeadAndBurnIndexSetTheFullSpeedBurn) {
  struct Case {
    std::uint8_t burnIndex;
    std::uint32_t analogue2;
    std::uint32_t fullSpeedBurn;
    std::uint32_t firstRampBurn;  // burn of the step after the first
  };
  const Case cases[] = {
      {2, 0, 350, 1000}, {4, 0, 430, 1000}, {0, 750, 125, 500}, {4, 801, 107, 250}, {2, 650, 250, 900}};
  for (const Case& c : cases) {
    EngineRig rig;
    rig.SetAnalogue(2, c.analogue2);
    RTT_SETUP setup = rig.Setup();
    setup.burnIndex = c.burnIndex;
    rig.SetSetup(setup);
    ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.State().analogue2 == c.analogue2 >> 2; }));
    ASSERT_EQ(rig.QueueLines(Job(40)), RTT_RESULT_DONE);
    ASSERT_TRUE(rig.WaitIdle());
    const std::vector<StepRecord> steps = rig.Steps();
    ASSERT_EQ(steps.size(), 40u);
    EXPECT_EQ(steps[1].burnCounts, c.firstRampBurn)
        << "index " << int(c.burnIndex) << ", input " << c.analogue2;
    EXPECT_EQ(steps[20].stepCounts, 900u);
    EXPECT_EQ(steps[20].burnCounts, c.fullSpeedBurn)
        << "index " << int(c.burnIndex) << ", input " << c.analogue2;
  }
}

// A tune entry of period p and count c inverts D0 every p + 1 timer-2 ticks
// (the reload takes one tick) on all but the last of its c interrupts.
TEST(EngineCommands, TunesToggleTheBuzzerAtTheirPeriodsAndEndSilent) {
  struct Case {
    BYTE number;
    int changes;                // D0 changes, including the final return to high
    std::uint32_t firstPeriod;  // timer-2 counts of the first entry
  };
  const Case cases[] = {
      {1, 99 + 1, 500},       // the job beep: 99 inversions, then high
      {4, 9 * 199 + 1, 250},  // unknown numbers play the opening scale
  };
  for (const Case& c : cases) {
    EngineRig rig(20.0);
    std::vector<BYTE> out(1);
    DWORD returned = 99;
    ASSERT_TRUE(rig.Control(IOCTL_RTT_PLAY_TUNE, {c.number}, out, &returned));
    EXPECT_EQ(returned, 0u);
    ASSERT_TRUE(EngineRig::WaitFor([&] { return !rig.TimerRunning(2); }));
    std::vector<SimTime> toggles;
    for (const PinEvent& e : rig.PortDEvents())
      if (e.changed & kLineBuzzer) toggles.push_back(e.at);
    EXPECT_EQ(int(toggles.size()), c.changes) << "tune " << int(c.number);
    EXPECT_EQ(rig.PortDLevels() & kLineBuzzer, kLineBuzzer) << "tune " << int(c.number);
    ASSERT_GE(toggles.size(), 3u);
    std::uint64_t tickPs;
    {
      std::lock_guard lock(rig.soc().mutex());
      tickPs = rig.soc().pwm().tickPs(2);
    }
    const double expectedNs = double(c.firstPeriod + 1) * double(tickPs) / 1000.0;
    EXPECT_NEAR(double(toggles[2] - toggles[1]), expectedNs, expectedNs * 0.01) << "tune " << int(c.number);
  }
}

TEST(EngineCommands, QueuedTuneHoldsBackTheLinesBehindIt) {
  EngineRig rig;
  std::vector<RTT_SLOT> slots = {Command(RTT_SLOT_TUNE, 1)};
  for (const Line& line : Job(3)) slots.push_back(LineSlot(line));
  ASSERT_EQ(rig.QueueSlots(slots), RTT_RESULT_DONE);
  ASSERT_TRUE(rig.WaitIdle());
  SimTime tuneEnd = 0;
  for (const PinEvent& e : rig.PortDEvents())
    if (e.changed & kLineBuzzer) tuneEnd = e.at;
  const std::vector<StepRecord> steps = rig.Steps();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_GT(steps.front().at, tuneEnd) << "the dispatcher waits while a tune plays";
}

TEST(EngineCommands, OutputOperationsActOnTheIndicators) {
  EngineRig rig;
  EXPECT_EQ(rig.PortDLevels() & kLinesIndicators, 2u << kIndicatorShift) << "D13 high, D12 low after start";
  struct Case {
    BYTE operation, value;
    std::uint32_t after;  // D13:D12
  };
  const Case cases[] = {{RTT_OUTPUTS_REPLACE, 7, 3},
                        {9, 0, 3},
                        {RTT_OUTPUTS_CLEAR, 1, 2},
                        {RTT_OUTPUTS_INVERT, 3, 1},
                        {RTT_OUTPUTS_SET, 2, 3}};
  for (const Case& c : cases) {
    std::vector<BYTE> out(1, 0xFF);
    DWORD returned = 99;
    ASSERT_TRUE(rig.Control(IOCTL_RTT_SET_OUTPUTS, {c.operation, c.value}, out, &returned));
    EXPECT_EQ(out[0], RTT_RESULT_DONE);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ((rig.PortDLevels() & kLinesIndicators) >> kIndicatorShift, c.after)
        << "operation " << int(c.operation) << " value " << int(c.value);
  }
}

TEST(EngineCommands, QueuedOutputChangeWaitsForTheLinesBeforeIt) {
  EngineRig rig;
  std::vector<RTT_SLOT> slots;
  for (const Line& line : Job(20)) slots.push_back(LineSlot(line));
  slots.push_back(Command(RTT_SLOT_OUTPUTS, RTT_OUTPUTS_REPLACE, 1));
  ASSERT_EQ(rig.QueueSlots(slots), RTT_RESULT_DONE);
  ASSERT_TRUE(rig.WaitIdle());
  SimTime changedAt = 0;
  for (const PinEvent& e : rig.PortDEvents())
    if (e.changed & kLinesIndicators) changedAt = e.at;
  const std::vector<StepRecord> steps = rig.Steps();
  ASSERT_EQ(steps.size(), 20u);
  EXPECT_GT(changedAt, steps.back().at);
  EXPECT_EQ((rig.PortDLevels() & kLinesIndicators) >> kIndicatorShift, 1u);
}

TEST(EngineCommands, TimedPulseLowersD11UnlessGatedByE1) {
  struct Case {
    const char* name;
    BYTE mode;
    bool e1;
    bool pulsed;
  };
  const Case cases[] = {{"mode 0", 0, true, true},
                        {"mode 1, E1 idle", 1, false, true},
                        {"mode 1, E1 active", 1, true, false},
                        {"mode 2, E1 active", 2, true, false},
                        {"mode 3, E1 active", 3, true, true}};
  for (const Case& c : cases) {
    EngineRig rig;
    Inputs inputs;
    inputs.e1 = c.e1;
    rig.SetInputs(inputs);
    ASSERT_TRUE(EngineRig::WaitFor([&] { return ((rig.State().sensors & RTT_SENSOR_E1) != 0) == c.e1; }));
    RTT_SETUP setup = rig.Setup();
    setup.pulseTime = 30;
    setup.pulseMode = c.mode;
    rig.SetSetup(setup);
    std::vector<BYTE> in(kQueueCommandInLength), out(1);
    ASSERT_TRUE(rig.Control(IOCTL_RTT_QUEUE_PULSE, in, out));
    ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.State().queued == 0; }));
    ASSERT_TRUE(rig.WaitIdle());
    int falls = 0;
    for (const PinEvent& e : rig.PortDEvents())
      if ((e.changed & kLinePulse) && (e.levels & kLinePulse) == 0) ++falls;
    EXPECT_EQ(falls, c.pulsed ? 1 : 0) << c.name;
    EXPECT_EQ(rig.PortDLevels() & kLinePulse, kLinePulse) << c.name << ": D11 is left high";
  }
}

// A lid opened or the paper running out in the middle of a job stops the
// line engine; when both clear, printing resumes from rest and every queued
// line is burned exactly once, in order.
TEST(EngineFaults, LidOrPaperStopsTheEngineAndPrintingResumesWithoutLosingALine) {
  for (const bool lid : {true, false}) {
    SCOPED_TRACE(lid ? "lid opened" : "paper break");
    EngineRig rig(1.0);
    ASSERT_EQ(rig.QueueLines(Job(110)), RTT_RESULT_DONE);
    ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.HeadOutput().size() >= 20; }));
    Inputs fault;
    if (lid)
      fault.lidClosed = false;
    else
      fault.paperOut = true;
    rig.SetInputs(fault);
    ASSERT_TRUE(EngineRig::WaitFor([&] { return (rig.State().activity & RTT_ACTIVITY_PRINTING) == 0; }));
    const std::size_t printed = rig.HeadOutput().size();
    const RTT_STATE stopped = rig.State();
    EXPECT_EQ(stopped.queued, 110 - printed) << "the rest stays queued";
    EXPECT_EQ((stopped.sensors & RTT_SENSOR_E2) == 0, lid);
    EXPECT_EQ((stopped.sensors & RTT_SENSOR_E6) != 0, !lid);

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.HeadOutput().size(), printed) << "nothing runs while the fault lasts";

    rig.SetInputs(Inputs{});
    ASSERT_TRUE(rig.WaitIdle());
    EXPECT_EQ(rig.HeadOutput(), Job(110));
    // The restart begins from rest.
    const std::vector<StepRecord> steps = rig.Steps();
    ASSERT_GT(steps.size(), printed);
    EXPECT_EQ(steps[printed].stepCounts, 2000u);
  }
}

// A lid opened or the paper run out in mid-print costs the same dot rows at
// every speed. The sensor thread sees the change at its next 10 ms poll and
// takes it on a second reading 5 ms later, both in the hardware's time, so
// the motor runs on for 5 to 15 ms after the fault: 6 to 17 rows at 0.9 ms a
// row at full speed, wherever the fault falls between two polls, and never
// more because the host is slower than the device's clocks.
TEST(EngineFaults, ALidOrPaperFaultCostsTheSameRowsAtEverySpeed) {
  constexpr std::size_t kFaultStep = 40;  // well into the full-speed run of 110 lines
  for (const bool lid : {true, false}) {
    for (const double speed : {1.0, 20.0, 100.0}) {
      SCOPED_TRACE(std::string(lid ? "lid" : "paper") + " at speed " + std::to_string(speed));
      ce::host::SetDeviceSpeed(speed);
      {
        EngineRig rig(speed);
        // The sensor thread at work (a loaded host may not have run it yet):
        // it reports a press of the button and its release.
        Inputs pressed;
        pressed.button = true;
        rig.SetInputs(pressed);
        ASSERT_TRUE(EngineRig::WaitFor([&] { return (rig.State().sensors & RTT_SENSOR_E3) != 0; }));
        rig.SetInputs(Inputs{});
        ASSERT_TRUE(EngineRig::WaitFor([&] { return (rig.State().sensors & RTT_SENSOR_E3) == 0; }));
        Inputs fault;
        if (lid)
          fault.lidClosed = false;
        else
          fault.paperOut = true;
        rig.SetInputsAtStep(kFaultStep, fault);
        ASSERT_EQ(rig.QueueLines(Job(110)), RTT_RESULT_DONE);
        ASSERT_TRUE(EngineRig::WaitFor([&] {
          return rig.Steps().size() > kFaultStep && (rig.State().activity & RTT_ACTIVITY_PRINTING) == 0;
        }));
        const std::vector<StepRecord> steps = rig.Steps();
        const std::size_t rowsLost = steps.size() - 1 - kFaultStep;
        EXPECT_EQ(rig.mechanism().state().linesWithoutPaper, rowsLost);
        EXPECT_GE(rowsLost, 5u);
        EXPECT_LE(rowsLost, 18u);
        for (std::size_t k = kFaultStep; k < steps.size(); ++k)
          EXPECT_EQ(steps[k].stepCounts, 900u) << "the fault stops the motor from full speed, step " << k;
      }
      ce::host::SetDeviceSpeed(1.0);
    }
  }
}

// The cut's own moments are not sampled: the engine reports "cutting" from
// the moment the cut leaves the queue, before the cutter thread drives the
// lines, and a loaded host can sleep through the whole time-out. The fault
// bit is sticky and the rig keeps the history of the lines.
TEST(EngineFaults, JammedCutterSetsTheStickyFaultBit) {
  EngineRig rig;
  rig.JamCutter(true);
  std::vector<BYTE> in(kQueueCommandInLength), out(1);
  in[32] = 1;  // variant 1: D6
  ASSERT_TRUE(rig.Control(IOCTL_RTT_QUEUE_CUT, in, out));
  ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.State().faults & RTT_FAULT_CUTTER; }));
  ASSERT_TRUE(rig.WaitIdle());
  std::vector<std::uint32_t> cutterLevels;
  for (const PinEvent& e : rig.PortDEvents())
    if (e.changed & kLinesCutter) cutterLevels.push_back(e.levels & kLinesCutter);
  EXPECT_EQ(cutterLevels, (std::vector<std::uint32_t>{kLineCutterB, kLinesCutter}))
      << "variant 1 drives D6 alone, both lines back high after the time-out";
  EXPECT_EQ(rig.PortDLevels() & kLinesCutter, kLinesCutter);
  EXPECT_EQ(rig.CutsCompleted(), 0);

  rig.JamCutter(false);
  ASSERT_TRUE(rig.Control(IOCTL_RTT_QUEUE_CUT, in, out));
  ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.CutsCompleted() >= 1; }));
  ASSERT_TRUE(rig.WaitIdle());
  EXPECT_EQ(rig.State().faults, RTT_FAULT_CUTTER) << "a good cut does not clear the fault";
}

TEST(EngineFaults, ResetWhilePrintingDropsTheQueueAndNewLinesPrintWhole) {
  EngineRig rig(1.0);
  ASSERT_EQ(rig.QueueLines(Job(110)), RTT_RESULT_DONE);
  ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.HeadOutput().size() >= 15; }));
  std::vector<BYTE> out(1, 0xFF);
  DWORD returned = 99;
  ASSERT_TRUE(rig.Control(IOCTL_RTT_RESET, {}, out, &returned));
  EXPECT_EQ(out[0], RTT_RESULT_DONE);
  EXPECT_EQ(returned, 0u);
  ASSERT_EQ(rig.QueueLines(Job(10, 500)), RTT_RESULT_DONE);
  ASSERT_TRUE(rig.WaitIdle());

  // The head output is a prefix of the first job, then the second job whole.
  const std::vector<Line> head = rig.HeadOutput();
  ASSERT_GE(head.size(), 10u);
  const std::vector<Line> second(head.end() - 10, head.end());
  EXPECT_EQ(second, Job(10, 500));
  const std::vector<Line> first(head.begin(), head.end() - 10);
  EXPECT_EQ(first, Job(std::uint32_t(first.size())));
}

TEST(EngineInputs, StateReportsSensorsAndAnalogueInputs) {
  EngineRig rig;
  EXPECT_EQ(rig.State().sensors, RTT_SENSOR_E2) << "lid closed, paper in, nothing else";
  Inputs inputs;
  inputs.e1 = inputs.e4 = inputs.e5 = inputs.button = true;
  inputs.paperOut = true;
  inputs.lidClosed = false;
  rig.SetInputs(inputs);
  rig.SetAnalogue(1, 1023);
  rig.SetAnalogue(2, 400);
  const BYTE all = RTT_SENSOR_E1 | RTT_SENSOR_E3 | RTT_SENSOR_E4 | RTT_SENSOR_E5 | RTT_SENSOR_E6;
  ASSERT_TRUE(EngineRig::WaitFor([&] {
    const RTT_STATE s = rig.State();
    return s.sensors == all && s.analogue1 == 255 && s.analogue2 == 100;
  }));
  const RTT_STATE s = rig.State();
  EXPECT_EQ(s.activity, 0);
  EXPECT_EQ(s.reserved[0], 0);
  EXPECT_EQ(s.reserved[1], 0);
}

TEST(EngineInputs, ButtonFeedsBlankLinesOnlyWhenEnabled) {
  EngineRig rig;
  Inputs pressed;
  pressed.button = true;
  rig.SetInputs(pressed);
  ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.State().sensors & RTT_SENSOR_E3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(rig.HeadOutput().empty()) << "feed enable 0: the button only reports";

  RTT_SETUP setup = rig.Setup();
  setup.feedEnable = 1;
  rig.SetSetup(setup);
  ASSERT_TRUE(EngineRig::WaitFor([&] { return rig.HeadOutput().size() >= 48; }));
  rig.SetInputs(Inputs{});
  ASSERT_TRUE(rig.WaitIdle());
  const std::vector<Line> fed = rig.HeadOutput();
  EXPECT_EQ(fed.size() % 24, 0u) << "24 lines at a time";
  for (const Line& line : fed) EXPECT_EQ(line, Line{});
}

// The length checks in front of the running engine: a refused call leaves
// the output buffer, the queue, the setup and every line as they were.
TEST(EngineControl, RefusedCallsChangeNothing) {
  EngineRig rig;
  const RTT_SETUP setupBefore = rig.Setup();
  struct Case {
    const char* name;
    DWORD code;
    std::vector<BYTE> in;
    DWORD outSize;
  };
  std::vector<BYTE> lines(QueueLinesInLength(2) - 1, 0xFF);
  lines[0] = 2;
  std::vector<BYTE> slots(QueueSlotsInLength(3) - 1, 0xFF);
  slots[0] = 3;
  const Case cases[] = {
      {"lines, input short", IOCTL_RTT_QUEUE_LINES, lines, 1},
      {"slots, input short", IOCTL_RTT_QUEUE_SLOTS, slots, 1},
      {"cut, input short", IOCTL_RTT_QUEUE_CUT, std::vector<BYTE>(103), 1},
      {"pulse, no output", IOCTL_RTT_QUEUE_PULSE, std::vector<BYTE>(104), 0},
      {"outputs, input short", IOCTL_RTT_SET_OUTPUTS, {RTT_OUTPUTS_REPLACE}, 1},
      {"outputs, no output", IOCTL_RTT_SET_OUTPUTS, {RTT_OUTPUTS_REPLACE, 1}, 0},
      {"setup, input short", IOCTL_RTT_SET_SETUP, std::vector<BYTE>(15, 9), 1},
      {"tune, no input", IOCTL_RTT_PLAY_TUNE, {}, 1},
      {"tune, no output", IOCTL_RTT_PLAY_TUNE, {1}, 0},
      {"reset, no output", IOCTL_RTT_RESET, {}, 0},
      {"state, output short", IOCTL_RTT_GETSTATE, {}, 8},
      {"setup read, output short", IOCTL_RTT_GET_SETUP, {}, 16},
      {"version, output short", IOCTL_RTT_GET_VERSION, {}, 10},
  };
  ASSERT_EQ(rig.QueueSlots({Command(RTT_SLOT_TUNE + 1)}),
            RTT_RESULT_DONE);  // an ignored kind, taken out at once
  ASSERT_TRUE(rig.WaitIdle());
  const std::size_t pinEvents = rig.PortDEvents().size();
  for (const Case& c : cases) {
    std::vector<BYTE> out(c.outSize + 8, 0xEE);
    DWORD returned = 77;
    const ce::BOOL ok =
        rig.engine().IoControl(c.code, c.in.empty() ? nullptr : c.in.data(), DWORD(c.in.size()),
                               c.outSize == 0 ? nullptr : out.data(), c.outSize, &returned);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(returned, 0u) << c.name;
    EXPECT_EQ(out, std::vector<BYTE>(c.outSize + 8, 0xEE)) << c.name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const RTT_STATE state = rig.State();
  EXPECT_EQ(state.queued, 0);
  EXPECT_EQ(state.activity, 0);
  EXPECT_EQ(rig.PortDEvents().size(), pinEvents) << "no output, tune or motor line moved";
  const RTT_SETUP setupAfter = rig.Setup();
  EXPECT_EQ(std::memcmp(&setupAfter, &setupBefore, sizeof setupBefore), 0);
}

// Without a SoC in the process the interrupts cannot be bound: the driver
// still loads, answers its control codes and stops cleanly.
TEST(EngineWithoutHardware, LoadsAnswersAndStops) {
  ce::testing::TempDeviceRoot root;
  Engine engine;
  ASSERT_TRUE(engine.Init());
  std::vector<BYTE> out(kVersionOutLength);
  DWORD returned = 0;
  EXPECT_TRUE(engine.IoControl(IOCTL_RTT_GET_VERSION, nullptr, 0, out.data(), DWORD(out.size()), &returned));
  EXPECT_EQ(returned, kVersionOutLength);
  std::vector<BYTE> state(kStateOutLength, 0xEE);
  EXPECT_TRUE(engine.IoControl(IOCTL_RTT_GETSTATE, nullptr, 0, state.data(), DWORD(state.size()), &returned));
  EXPECT_EQ(state[1], 0) << "nothing queued";
  BYTE tune = 1;
  EXPECT_TRUE(engine.IoControl(IOCTL_RTT_PLAY_TUNE, &tune, 1, out.data(), 1, &returned));
  engine.Shutdown();
}

// A tune that can never end (its interrupt could not be bound) must not hold
// back the queue behind it.
TEST(EngineWithoutHardware, UnboundTuneInterruptDoesNotBlockPrinting) {
  HANDLE taken = nullptr;
  EngineRig rig(4.0, [&] {
    taken = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr);
    ASSERT_TRUE(ce::InterruptInitialize(ce::SYSINTR_TIMER2, taken, nullptr, 0));
  });
  std::vector<RTT_SLOT> slots = {Command(RTT_SLOT_TUNE, 1)};
  for (const Line& line : Job(3)) slots.push_back(LineSlot(line));
  ASSERT_EQ(rig.QueueSlots(slots), RTT_RESULT_DONE);
  ASSERT_TRUE(rig.WaitIdle());
  EXPECT_EQ(rig.HeadOutput(), Job(3));
  ce::InterruptDisable(ce::SYSINTR_TIMER2);
  ce::CloseHandle(taken);
}

}  // namespace
}  // namespace realtime::testing
