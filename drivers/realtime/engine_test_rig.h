// A single-process engine for tests and benchmarks: a simulated S3C2410 with
// the print mechanism on its lines, and one Engine, in a temporary device
// root (debug log in run/, paper in paper/).
//
// The rig listens on the SoC in front of the mechanism and passes every
// event on to it. It logs each motor step with its timer settings, the line
// the head burned and the time the next head transfer started, and every
// change of the port D lines; the sensors, analogue inputs, cutter jam and
// paper go through the mechanism's back door.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/realtime/realtime_engine.h"
#include "drivers/realtime/rtt_interface.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/mech/mechanism.h"
#include "platform/soc/soc.h"

namespace realtime::testing {

using Line = std::array<BYTE, kBytesPerLine>;
using ce::soc::SimTime;

struct StepRecord {
  SimTime at = 0;                          // simulated time of the timer-0 underflow
  std::uint32_t stepCounts;                // TCNTB0 in force for this step
  std::uint32_t burnCounts;                // TCNTB1: burn time of the line burned at this step
  bool burned = false;                     // the head burned a line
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
  bool lidClosed = true;  // E2
  bool button = false;    // E3
  bool e4 = false;
  bool e5 = false;
  bool paperOut = false;  // E6
};

class EngineRig final : public ce::soc::SocListener {
 public:
  // `beforeInit` runs once the SoC and the mechanism are up, just before the
  // engine starts (to take an interrupt away from it, say).
  explicit EngineRig(double speed = 4.0, const std::function<void()>& beforeInit = {});
  ~EngineRig() override;

  Engine& engine() { return engine_; }
  ce::soc::Soc& soc() { return soc_; }
  ce::mech::Mechanism& mechanism() { return *mech_; }

  // --- control codes -------------------------------------------------------
  ce::BOOL Control(DWORD code, const std::vector<BYTE>& in, std::vector<BYTE>& out,
                   DWORD* returned = nullptr);
  BYTE QueueLines(const std::vector<Line>& lines);  // IOCTL_RTT_QUEUE_SLOTS, kind 0
  BYTE QueueSlots(const std::vector<RTT_SLOT>& slots);
  RTT_STATE State();
  void SetSetup(const RTT_SETUP& setup);
  RTT_SETUP Setup();

  // --- the mechanism side ---------------------------------------------------
  void SetInputs(const Inputs& inputs);
  // Sets the inputs within the motor step of index `step` (in Steps()), at
  // that step's simulated time, after the line it burns.
  void SetInputsAtStep(std::size_t step, const Inputs& inputs);
  void SetAnalogue(unsigned channel, std::uint32_t reading);
  void JamCutter(bool jammed);
  // Every line the head burned, in order (whether or not paper was under it).
  std::vector<Line> HeadOutput();
  // The piece on the mechanism's roll (since the last cut), read back from
  // its pixels: a dot is set where the pixel is not paper white.
  std::vector<Line> Roll();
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
  ce::soc::SocListener& Next() { return *mech_; }

  ce::testing::TempDeviceRoot root_;
  ce::soc::Soc soc_;
  std::string paperFolder_;
  std::unique_ptr<ce::mech::Mechanism> mech_;
  Engine engine_;
  std::vector<BYTE> latch_;
  std::vector<Line> head_;
  std::vector<StepRecord> steps_;
  std::vector<PinEvent> portD_;
  std::uint32_t portDLevels_ = kLinesEngineIdle;
  bool runStarting_ = false;  // D4/D5 just went low: the next transfer starts a run
  std::size_t inputsStep_ = 0;
  std::unique_ptr<Inputs> inputsAtStep_;  // to be set at step inputsStep_
};

// A recognisable dot line: line `n` of a job.
Line PatternLine(std::uint32_t n);

}  // namespace realtime::testing
