// The engine driver's state and threads: everything behind "RTT1:".
//
// One Engine owns the line queue, the engine state, the setup and the eight
// threads that drive the mechanism:
//   RTT_Thread          motor step on every timer-0 interrupt (priority 1)
//   RTT_DispatchThread  starts printing or runs the command at the head of the queue
//   RTT_CutterThread    runs a cut and watches the home switch
//   RTT_PulseThread     the timed pulse output
//   RTT_SensorThread    debounces inputs E1..E6
//   RTT_AdcThread       reads the two analogue inputs in turn
//   RTT_FeedThread      feeds blank lines while the button is held (if enabled)
//   RTT_BuzzerThread    plays tunes on timer-2 interrupts (priority 5)
// The driver library keeps one Engine for the life of the process; tests
// make their own and stop it with Shutdown.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "drivers/realtime/engine_hardware.h"
#include "drivers/realtime/line_queue.h"
#include "drivers/realtime/rtt_control.h"
#include "drivers/realtime/tune_player.h"
#include "platform/kernel/kernel.h"

namespace realtime {

using ce::HANDLE;

class Engine final : public EngineCommands {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() override;

  // Maps and programs the hardware, creates the events and threads and sets
  // the defaults. Returns false only when called a second time.
  bool Init();
  // Stops every thread, unbinds the interrupts and releases the mappings
  // (library unload and tests; the device itself never stops its engine).
  void Shutdown();

  ce::BOOL IoControl(DWORD code, const BYTE* in, DWORD inLength, BYTE* out, DWORD outLength, DWORD* returned);

  // EngineCommands
  LineQueue& Queue() override { return queue_; }
  void ResetEngine() override;
  void ApplyOutputs(BYTE operation, BYTE value) override;
  void StartTune(BYTE number) override;
  RTT_STATE ReadState() const override;
  RTT_SETUP ReadSetup() const override;
  void WriteSetup(const RTT_SETUP& setup) override;

  DWORD MotorThreadId() const { return motorThreadId_; }

 private:
  enum class Thread : std::uint8_t { Motor, Adc, Cutter, Sensor, Pulse, Feed, Dispatch, Buzzer, Count };

  // Thread bodies.
  void MotorThread();
  void AdcThread();
  void CutterThread();
  void SensorThread();
  void PulseThread();
  void FeedThread();
  void DispatchThread();
  void BuzzerThread();

  void ReadSensorsOnce();
  void MotorStep();
  void StartPrinting(const LineQueue::Head& head);
  void StopPrinting();
  void DispatchHead();
  // Waits for the cutter home switch to read `level` twice within the time limit.
  bool WaitForHomeSwitch(std::uint32_t level);
  bool SensorActive(unsigned line) const { return sensors_[line].load(std::memory_order_relaxed) != 0; }
  bool PaperPathReady() const { return SensorActive(2) && !SensorActive(6); }
  // Sleeps `ms`, returning false when the engine is shutting down.
  bool Pause(DWORD ms);
  // The same for the short pauses of the polling loops (the ADC's 1 ms, the
  // 10 ms polls): a plain Sleep, which wakes the host thread more cheaply
  // than a wait on the stop event; a stop is seen when it ends.
  bool Nap(DWORD ms);
  bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }
  HANDLE StartThread(Thread which, DWORD* id);
  static DWORD ThreadEntry(void* parameter);

  EngineHardware hw_;
  LineQueue queue_;

  // Events: the named motor, burn-timer, ADC and indication events, then the
  // cut, pulse and buzzer events.
  HANDLE timer0Event_ = nullptr;
  HANDLE timer1Event_ = nullptr;
  HANDLE adcEvent_ = nullptr;
  HANDLE indicationEvent_ = nullptr;
  HANDLE cutEvent_ = nullptr;
  HANDLE pulseEvent_ = nullptr;
  HANDLE buzzerEvent_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  std::array<HANDLE, std::size_t(Thread::Count)> threads_{};
  DWORD motorThreadId_ = 0;
  bool timer0Bound_ = false, timer1Bound_ = false;
  std::atomic<bool> adcBound_{false}, buzzerBound_{false};
  bool started_ = false;
  std::atomic<bool> stopping_{false};

  // Engine state.
  std::atomic<std::uint8_t> accelIndex_{0};
  std::array<std::atomic<std::uint8_t>, 7> sensors_{};  // by port E line; 1..6 used
  std::atomic<std::uint8_t> printing_{0}, cutting_{0}, pulsing_{0}, cutterFault_{0}, cutVariant_{0};
  std::atomic<bool> motorRunning_{false};             // timer 0 runs and a step is due
  std::atomic<std::uint32_t> transferGeneration_{0};  // queue generation of the line in transfer
  std::atomic<std::uint16_t> analogue1_{0}, analogue2_{0};

  mutable std::mutex setupMutex_;
  RTT_SETUP setup_{};

  std::mutex tuneMutex_;
  TunePlayer tune_;
  std::atomic<bool> tunePlaying_{false};
  bool buzzerFailed_ = false;  // the tune interrupt could not be bound (tuneMutex_)
};

}  // namespace realtime
