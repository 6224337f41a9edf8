// A single-process engine for tests and benchmarks: a simulated S3C2410, a
// probe on its pins standing in for the mechanism, and one Engine.
//
// The probe sees what the mechanism would: it collects the bytes the SPI
// shifts out, burns the latched line onto its paper on every motor step
// while the line engine runs (D4/D5 low) with the lid closed and paper in,
// runs a cutter off D6/D7 that leaves and returns to its home switch E0
// (unless jammed), and drives the sensor inputs E1-E6 as a test sets them.
// Every step is logged with its timer settings and the time its next head
// transfer started.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "drivers/realtime/realtime_engine.h"
#include "drivers/realtime/rtt_interface.h"
#include "platform/soc/soc.h"

namespace realtime::testing {

using Line = std::array<BYTE, kBytesPerLine>;
using ce::soc::SimTime;

struct StepRecord {
  SimTime at = 0;              // simulated time of the timer-0 underflow
  std::uint32_t stepCounts;    // TCNTB0 in force for this step
  std::uint32_t burnCounts;    // TCNTB1: burn time of the line burned at this step
  bool burned = false;         // the head burned a line
  bool onPaper = false;        // … with the lid closed and paper in
  SimTime nextTransfer = ce::soc::kNever;  // when the following head transfer started
  // Host time from the underflow to the start of the following transfer:
  // how long the driver's service of the step held simulated time.
  std::chrono::nanoseconds hostService{-1};
  std::chrono::steady_clock::time_point hostAt{};
};

struct PinEvent {
  SimTime at;
  std::uint32_t levels;
  std::uint32_t changed;
};

// Inputs as the mechanism drives them; true = active.
struct Inputs {
  bool e1 = false;
  bool lidClosed = true;   // E2
  bool button = false;     // E3
  bool e4 = false;
  bool e5 = false;
  bool paperOut = false;   // E6
};

class EngineRig final : public ce::soc::SocListener {
 public:
  explicit EngineRig(double speed = 4.0);
  ~EngineRig() override;

  Engine& engine() { return engine_; }
  ce::soc::Soc& soc() { return soc_; }

  // --- control codes -------------------------------------------------------
  ce::BOOL Control(DWORD code, const std::vector<BYTE>& in, std::vector<BYTE>& out, DWORD* returned = nullptr);
  BYTE QueueLines(const std::vector<Line>& lines);           // IOCTL_RTT_QUEUE_SLOTS, kind 0
  BYTE QueueSlots(const std::vector<RTT_SLOT>& slots);
  RTT_STATE State();
  void SetSetup(const RTT_SETUP& setup);
  RTT_SETUP Setup();

  // --- the mechanism side ---------------------------------------------------
  void SetInputs(const Inputs& inputs);
  void SetAnalogue(unsigned channel, std::uint32_t reading);
  void JamCutter(bool jammed);
  // Every line the head burned, in order, and those of them that went onto
  // paper (lid closed, paper in).
  std::vector<Line> HeadOutput();
  std::vector<Line> Paper();
  std::vector<StepRecord> Steps();
  std::vector<PinEvent> PortDEvents();
  std::uint32_t PortDLevels();
  int CutsCompleted();
  bool TimerRunning(unsigned timer);

  // Polls `done` every few milliseconds until it holds or `limit` passes.
  static bool WaitFor(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
  // Waits until the engine is idle with nothing queued.
  bool WaitIdle(std::chrono::milliseconds limit = std::chrono::milliseconds(60000));

  // SocListener (device lock held)
  void pinsChanged(ce::soc::Port port, std::uint32_t levels, std::uint32_t changed) override;
  void timerUnderflow(unsigned timer) override;
  void spiByteOut(std::uint8_t byte) override;
  void dmaChannelStarted() override;

 private:
  void DriveInputsLocked();
  void CutterMoveLocked();

  ce::soc::Soc soc_;
  Engine engine_;
  Inputs inputs_;
  bool homeSwitchAway_ = false;  // E0 = 1 while the blade is away from home
  bool jammed_ = false;
  bool cutterRunning_ = false;
  int cutsCompleted_ = 0;
  ce::soc::EventTimer cutterTimer_;
  std::vector<BYTE> latch_;
  std::vector<Line> head_;
  std::vector<Line> paper_;
  std::vector<StepRecord> steps_;
  std::vector<PinEvent> portD_;
  std::uint32_t portDLevels_ = kLinesEngineIdle;
  bool runStarting_ = false;  // D4/D5 just went low: the next transfer starts a run
};

// A recognisable dot line: line `n` of a job.
Line PatternLine(std::uint32_t n);

}  // namespace realtime::testing
