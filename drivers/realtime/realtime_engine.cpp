/*
 * Works through a queue of print lines and commands, with one polling thread taking what is at the
 * head and starting it or passing it on. Init sets up events, hardware and defaults before it
 * starts threads, and Shutdown joins them before it unmaps anything. The dispatcher starts a run
 * of lines; the motor thread then carries it on, one line per timer interrupt, until no line
 * follows or lid or paper forbids it. Atomic busy flags hold back the next slot, and queue
 * generations let a reset cancel a slot already looked at. The setup and the tune player have a
 * mutex each.
 */
#include "drivers/realtime/realtime_engine.h"

#include <pthread.h>

#include <cstring>
#include <stdexcept>

#include "drivers/realtime/debug_output.h"
#include "drivers/realtime/sensor_debounce.h"
#include "platform/soc/interrupts.h"
#include "platform/soc/register_burst.h"

namespace realtime {

namespace {

// A lower number is more urgent here, so the motor step comes before the buzzer, whose delay would
// only be heard.
constexpr int kMotorPriority = 1;
constexpr DWORD kMotorQuantumMs = 1;
constexpr int kBuzzerPriority = 5;
constexpr DWORD kPollMs = 10;  // dispatcher, sensors, feed
constexpr DWORD kDebounceMs = 5;
constexpr DWORD kCutterPhaseMs = 1000;  // per phase: leave home, return home
constexpr std::uint32_t kFeedLines = 24;

// Start record for one thread. StartThread allocates it; the new thread frees it, or StartThread
// does when no thread was created.
struct ThreadStart {
  Engine* engine;
  void (Engine::*body)();
  const char* name;
};

}  // namespace

Engine::~Engine() { Shutdown(); }

// started_ is never cleared, so an engine that was shut down cannot be started again; a restart
// needs a new Engine.
bool Engine::Init() {
  if (started_) return false;
  started_ = true;
  DebugPrint("RTT_Init IN!\r\n");

  // The events, the mappings and the head path exist before any thread or
  // control code can use them.
  timer0Event_ = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, u"Timer0RealtimeTestEvent");
  timer1Event_ = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, u"Timer1RealtimeTestEvent");
  adcEvent_ = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, u"AdcRealtimeTestEvent");
  indicationEvent_ = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, u"Timer0RealtimeIndicationEvent");
  cutEvent_ = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr);
  pulseEvent_ = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr);
  buzzerEvent_ = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr);
  // The only manual-reset event: once set it stays set, so any later Pause also returns at once.
  // The others are auto-reset and release one waiter per signal.
  stopEvent_ = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);

  hw_.Start();
  queue_.Attach(hw_.HeadBuffer());
  // Without mappings no interrupt is bound, but the threads still start and control codes are
  // still answered.
  if (hw_.Mapped()) {
    timer0Bound_ = ce::InterruptInitialize(ce::SYSINTR_TIMER0, timer0Event_, nullptr, 0) != ce::FALSE;
    if (!timer0Bound_) DebugPrint("::: RTT Interrupt Init Fail\r\n");
    timer1Bound_ = ce::InterruptInitialize(ce::SYSINTR_TIMER1, timer1Event_, nullptr, 0) != ce::FALSE;
    if (!timer1Bound_) DebugPrint("::: RTT Timer1 Interrupt Init Fail\r\n");
  }

  // Defaults, before any thread looks at them.
  {
    std::lock_guard lock(setupMutex_);
    setup_ = RTT_SETUP{};
    setup_.pulseTime = 1000;
    setup_.burnIndex = 2;
  }
  printing_ = 0;
  accelIndex_ = 0;
  queue_.Reset();
  // Must precede the threads: the sensor thread continues from these values, and the dispatcher
  // and the feed thread judge lid and paper by them.
  ReadSensorsOnce();

  HANDLE motor = StartThread(Thread::Motor, &motorThreadId_);
  if (motor != nullptr) {
    ce::CeSetThreadPriority(motor, kMotorPriority);
    ce::CeSetThreadQuantum(motor, kMotorQuantumMs);
  }
  for (Thread t : {Thread::Adc, Thread::Cutter, Thread::Sensor, Thread::Pulse, Thread::Feed, Thread::Dispatch,
                   Thread::Buzzer}) {
    HANDLE h = StartThread(t, nullptr);
    if (h != nullptr && t == Thread::Buzzer) ce::CeSetThreadPriority(h, kBuzzerPriority);
  }

  // Indicator 2 on, indicator 1 off.
  if (hw_.Mapped()) hw_.ApplyIndicators(RTT_OUTPUTS_REPLACE, 2);

  if (motor != nullptr) {
    DebugPrint("REALTIME::: RTT_Thread ID = %x\r\n", motorThreadId_);
  } else {
    DebugPrint("REALTIME ::: CreateThread() Fail\r\n");
  }
  DebugPrint("RTT_Init OUT!\r\n");
  return true;
}

// Both tables are indexed by the Thread enum, so their order must match it. A failed start leaves
// a null handle, which Shutdown skips.
HANDLE Engine::StartThread(Thread which, DWORD* id) {
  static constexpr void (Engine::*kBodies[])() = {
      &Engine::MotorThread, &Engine::AdcThread,  &Engine::CutterThread,   &Engine::SensorThread,
      &Engine::PulseThread, &Engine::FeedThread, &Engine::DispatchThread, &Engine::BuzzerThread,
  };
  // Host thread names, for per-thread CPU and wake-up measurements.
  static constexpr const char* kNames[] = {"rtt-motor", "rtt-adc",  "rtt-cutter",   "rtt-sensor",
                                           "rtt-pulse", "rtt-feed", "rtt-dispatch", "rtt-buzzer"};
  auto* start = new ThreadStart{this, kBodies[std::size_t(which)], kNames[std::size_t(which)]};
  HANDLE h = ce::CreateThread(nullptr, 0, &Engine::ThreadEntry, start, 0, id);
  if (h == nullptr) delete start;
  threads_[std::size_t(which)] = h;
  return h;
}

DWORD Engine::ThreadEntry(void* parameter) {
  // Copied first so that the heap record can be freed before the body runs, which lasts until
  // shutdown.
  const ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  pthread_setname_np(pthread_self(), start.name);
  (start.engine->*start.body)();
  return 0;
}

// The exchange lets one caller through; later calls, such as the destructor's after an explicit
// Shutdown, return at once.
void Engine::Shutdown() {
  if (!started_ || stopping_.exchange(true)) return;
  ce::SetEvent(stopEvent_);
  // Wakes the threads that wait without a time limit. The polling threads need no event: they see
  // stopping_ when their current Nap ends.
  for (HANDLE e : {timer0Event_, adcEvent_, cutEvent_, pulseEvent_, buzzerEvent_}) ce::SetEvent(e);
  for (HANDLE& t : threads_) {
    if (t == nullptr) continue;
    // Joining comes first because the threads use the mapped registers and the queue, and because
    // the ADC and buzzer threads set their own bound flags, which are final only once they have
    // ended.
    ce::WaitForSingleObject(t, ce::INFINITE);
    ce::CloseHandle(t);
    t = nullptr;
  }
  if (timer0Bound_) ce::InterruptDisable(ce::SYSINTR_TIMER0);
  if (timer1Bound_) ce::InterruptDisable(ce::SYSINTR_TIMER1);
  if (adcBound_) ce::InterruptDisable(ce::SYSINTR_ADC);
  if (buzzerBound_) ce::InterruptDisable(ce::SYSINTR_TIMER2);
  if (hw_.Mapped()) {
    hw_.StopMotor();
    hw_.StopTuneTimer();
  }
  // The queue lets go of the head buffer before the mapping behind it is released.
  queue_.Attach(nullptr);
  hw_.Release();
  for (HANDLE e : {timer0Event_, timer1Event_, adcEvent_, indicationEvent_, cutEvent_, pulseEvent_,
                   buzzerEvent_, stopEvent_})
    if (e != nullptr) ce::CloseHandle(e);
}

// A time-out means that the full pause passed; a signalled stop event ends the wait early and
// gives false.
bool Engine::Pause(DWORD ms) { return ce::WaitForSingleObject(stopEvent_, ms) == ce::WAIT_TIMEOUT; }

bool Engine::Nap(DWORD ms) {
  ce::Sleep(ms);
  return !Stopping();
}

ce::BOOL Engine::IoControl(DWORD code, const BYTE* in, DWORD inLength, BYTE* out, DWORD outLength,
                           DWORD* returned) {
  // An exception becomes a failed call with a last error, so that it does not leave through the
  // driver's C entry point.
  try {
    return DispatchControlCode(*this, code, in, inLength, out, outLength, returned);
  } catch (const std::exception&) {
    DebugPrint("EXCEPTION IN RTT_IOControl!!!!\r\n");
    ce::SetLastError(0x80004005);
    return ce::FALSE;
  }
}

// --- control-path commands ------------------------------------------------------

void Engine::ResetEngine() {
  queue_.Reset();
  accelIndex_ = 0;
  // The motor, if it runs, stops at its next step: the line it carries was
  // thrown away with the queue.
  printing_ = 0;
}

void Engine::ApplyOutputs(BYTE operation, BYTE value) {
  if (hw_.Mapped()) hw_.ApplyIndicators(operation, value);
}

// Called from control calls and from the dispatcher. The mutex keeps the buzzer thread from
// ticking a half-loaded tune, and buzzerFailed_ refuses a tune that no interrupt could end.
void Engine::StartTune(BYTE number) {
  if (!hw_.Mapped()) return;
  std::lock_guard lock(tuneMutex_);
  if (buzzerFailed_) return;
  tune_.Load(BuiltInTune(number));
  tunePlaying_ = true;
  hw_.StartTuneTimer(tune_.FirstPeriod());
}

// Collects separate atomics without a common lock, so the fields may stem from slightly different
// moments.
RTT_STATE Engine::ReadState() const {
  RTT_STATE state{};
  state.queued = static_cast<BYTE>(queue_.Queued());
  state.activity = (printing_ ? RTT_ACTIVITY_PRINTING : 0) | (cutting_ ? RTT_ACTIVITY_CUTTING : 0) |
                   (pulsing_ ? RTT_ACTIVITY_PULSING : 0);
  state.sensors = (SensorActive(6) ? RTT_SENSOR_E6 : 0) | (SensorActive(4) ? RTT_SENSOR_E4 : 0) |
                  (SensorActive(5) ? RTT_SENSOR_E5 : 0) | (SensorActive(2) ? RTT_SENSOR_E2 : 0) |
                  (SensorActive(1) ? RTT_SENSOR_E1 : 0) | (SensorActive(3) ? RTT_SENSOR_E3 : 0);
  state.faults = cutterFault_ ? RTT_FAULT_CUTTER : 0;
  // Drops the two lowest bits to fit a byte: a reading of 1023 is reported as 255, and 400 as 100.
  state.analogue2 = static_cast<BYTE>(analogue2_.load() >> 2);
  state.analogue1 = static_cast<BYTE>(analogue1_.load() >> 2);
  return state;
}

RTT_SETUP Engine::ReadSetup() const {
  std::lock_guard lock(setupMutex_);
  return setup_;
}

// The whole structure is replaced under the lock, so a reader gets the old setup or the new one,
// not a mixture.
void Engine::WriteSetup(const RTT_SETUP& setup) {
  std::lock_guard lock(setupMutex_);
  setup_ = setup;
}

// --- the line engine ---------------------------------------------------------------

void Engine::MotorThread() {
  while (true) {
    ce::WaitForSingleObject(timer0Event_, ce::INFINITE);
    if (Stopping()) return;
    MotorStep();
    // Acknowledged only after the step, so the next timer interrupt is not delivered while this
    // one is still being handled.
    ce::InterruptDone(ce::SYSINTR_TIMER0);
  }
}

// Runs once per timer interrupt and writes the settings for the step to come. For 30 lines the
// steps in force are 2000 from rest, a ramp from 2000 to 900, full speed at 900, then a ramp back
// to 1900.
void Engine::MotorStep() {
  if (!motorRunning_) return;  // a fire left over from a stop
  std::uint8_t burnIndex;
  {
    std::lock_guard lock(setupMutex_);
    burnIndex = setup_.burnIndex;
  }
  const realtime::MotorStep step = ComputeMotorStep(queue_.LookAhead(), accelIndex_, burnIndex, analogue2_);
  accelIndex_ = step.accelIndex;
  hw_.SetStep(step.stepCounts, step.burnCounts);

  // The line whose transfer ran during this step is done; start the next one
  // while paper and lid allow.
  bool next = false;
  // The generation ties this call to the line put in transfer; after a reset it no longer matches.
  // The callback leaves next false when no line follows or lid or paper is not ready.
  const bool done = queue_.CompleteLine(transferGeneration_, [&](std::uint8_t slot, std::uint32_t lookAhead) {
    if (lookAhead > 0 && PaperPathReady()) {
      hw_.StartHeadTransfer(slot);
      next = true;
    }
  });
  // With five lines before a cut, the fifth step completes its line, finds no further one and
  // stops the motor.
  if (!done || !next) StopPrinting();
}

// Runs inside StartLine, so only for a line still in the queue. The lines after it are started by
// MotorStep.
void Engine::StartPrinting(const LineQueue::Head& head) {
  // One uninterrupted run of register writes, as on the device: the first
  // step must not come before the burn timer is set.
  const ce::RegisterBurst burst;
  transferGeneration_ = head.generation;
  // The first argument names the lines to lower, the second those to raise; the idle lines are
  // high at rest.
  hw_.ModifyPortD(kLinesEngineIdle, 0);
  hw_.StartHeadTransfer(head.index);
  accelIndex_ = 0;
  // Set before the timer starts, or MotorStep would dismiss the first interrupt as a leftover.
  motorRunning_ = true;
  hw_.StartMotor();
}

void Engine::StopPrinting() {
  hw_.StopMotor();
  motorRunning_ = false;
  // Cleared after the motor has stopped, so the engine does not report idle while the timer still
  // runs.
  printing_ = 0;
}

void Engine::DispatchThread() {
  while (Nap(kPollMs)) DispatchHead();
}

// Handles at most one slot per poll. The slot is only peeked at, then claimed by generation, so
// one that a reset removed in between is not carried out.
void Engine::DispatchHead() {
  // motorRunning_ is tested besides printing_ because a reset clears printing_ while the motor
  // still has a step to finish.
  if (printing_ || motorRunning_ || cutting_ || pulsing_ || tunePlaying_) return;
  // An open lid or missing paper holds back queued commands too, not just lines.
  if (!PaperPathReady() || !hw_.Mapped()) return;
  const LineQueue::Head head = queue_.Peek();
  if (!head.present) return;
  const BYTE* payload = head.slot.payload;
  switch (head.slot.kind) {
    case RTT_SLOT_LINE:
      printing_ = 1;
      // Raised beforehand and taken back if the line has gone, as no motor step would then clear
      // it.
      if (!queue_.StartLine(head.generation, [&] { StartPrinting(head); })) printing_ = 0;
      return;
    case RTT_SLOT_CUT:
      // Busy before the slot leaves the queue, so that a state read in
      // between never shows an idle, empty engine with a cut still to come.
      cutting_ = 1;
      if (!queue_.Pop(head.generation)) {
        cutting_ = 0;
        return;
      }
      // Stored before the event is set, so the cutter thread reads the variant of this cut.
      cutVariant_ = payload[0];
      ce::SetEvent(cutEvent_);
      return;
    case RTT_SLOT_PULSE:
      pulsing_ = 1;
      if (!queue_.Pop(head.generation)) {
        pulsing_ = 0;
        return;
      }
      ce::SetEvent(pulseEvent_);
      return;
    case RTT_SLOT_OUTPUTS:
      if (queue_.Pop(head.generation)) ApplyOutputs(payload[0], payload[1]);
      return;
    case RTT_SLOT_TUNE:
      // StartTune sets tunePlaying_, which holds back the slots behind until the buzzer thread
      // ends the tune.
      if (queue_.Pop(head.generation)) StartTune(payload[0]);
      return;
    default:
      // An unknown kind is dropped, since left at the head it would block the queue.
      queue_.Pop(head.generation);
      return;
  }
}

// --- cutter, pulse, feed ----------------------------------------------------------

void Engine::CutterThread() {
  while (true) {
    ce::WaitForSingleObject(cutEvent_, ce::INFINITE);
    if (Stopping()) return;
    cutting_ = 1;
    // Lowers both cutter lines and raises one in the same call: A for variant 0, B for any other.
    hw_.ModifyPortD(kLinesCutter, cutVariant_ == 0 ? kLineCutterA : kLineCutterB);
    // The blade leaves the home switch, then comes back to it.
    const bool cut = WaitForHomeSwitch(1) && WaitForHomeSwitch(0);
    if (!cut && !Stopping()) {
      // Nothing here clears this flag again, so a later good cut leaves the fault reported. A wait
      // cut short by shutdown is not counted as a fault.
      cutterFault_ = 1;
      DebugPrint("RTT: cutter did not return home\r\n");
    }
    // Both lines go high whether the cut worked or not, which ends the drive.
    hw_.ModifyPortD(0, kLinesCutter);
    cutting_ = 0;
  }
}

bool Engine::WaitForHomeSwitch(std::uint32_t level) {
  const DWORD start = ce::GetTickCount();
  int readings = 0;
  while (readings < 2) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    if (Stopping() || ce::GetTickCount() - start > kCutterPhaseMs) return false;
    if ((hw_.PortE() & kLineCutterHome) == (level ? kLineCutterHome : 0)) {
      ++readings;
      // Spaces the two matching readings; without a match, Sleep(0) only yields, so a brief change
      // of the switch is less easily missed.
      ce::Sleep(1);
    } else {
      ce::Sleep(0);
    }
  }
  return true;
}

void Engine::PulseThread() {
  while (true) {
    ce::WaitForSingleObject(pulseEvent_, ce::INFINITE);
    if (Stopping()) return;
    pulsing_ = 1;
    RTT_SETUP setup = ReadSetup();
    // In modes 1 and 2 an active E1 suppresses the pulse, and the slot is used up all the same;
    // other modes ignore E1.
    const bool gated = (setup.pulseMode == 1 || setup.pulseMode == 2) && SensorActive(1);
    if (!gated) {
      hw_.ModifyPortD(kLinePulse, 0);
      // Shutdown cuts this short, and the line is still raised again afterwards.
      Pause(setup.pulseTime);
      hw_.ModifyPortD(0, kLinePulse);
    }
    pulsing_ = 0;
  }
}

void Engine::FeedThread() {
  static const std::array<BYTE, kFeedLines * kBytesPerLine> kBlank{};
  while (Nap(kPollMs)) {
    bool enabled;
    {
      std::lock_guard lock(setupMutex_);
      enabled = setup_.feedEnable != 0;
    }
    // Requiring an empty look-ahead feeds one batch of 24 lines at a time, so holding the button
    // does not fill the queue.
    if (enabled && SensorActive(3) && PaperPathReady() && queue_.LookAhead() == 0 && queue_.HasStorage()) {
      queue_.Insert(RTT_SLOT_LINE, kBlank.data(), kFeedLines);  // no room: try again later
    }
  }
}

// --- inputs --------------------------------------------------------------------------

// The inputs as they are at start, debounced once, so that the state read
// right after loading shows the real lid and paper instead of "lid open".
void Engine::ReadSensorsOnce() {
  // Unmapped, all inputs stay 0, which PaperPathReady reads as not ready.
  if (!hw_.Mapped()) return;
  SensorFlags flags{};
  DebounceSensors(flags, hw_.PortE(), [&] {
    ce::Sleep(kDebounceMs);
    return hw_.PortE();
  });
  for (unsigned line = 1; line <= 6; ++line) sensors_[line].store(flags[line], std::memory_order_relaxed);
}

void Engine::SensorThread() {
  if (!hw_.Mapped()) return;
  SensorFlags flags{};
  // Starts from the values already published, so the first pass does not report inputs as changed
  // from zero.
  for (unsigned line = 1; line <= 6; ++line) flags[line] = sensors_[line].load(std::memory_order_relaxed);
  while (Nap(kPollMs)) {
    // The second reading comes kDebounceMs after the first in the
    // hardware's time (a Sleep of a thread that polls the pins), so that a
    // lid or paper change is seen as late at every speed.
    DebounceSensors(flags, hw_.PortE(), [&] {
      ce::Sleep(kDebounceMs);
      return hw_.PortE();
    });
    for (unsigned line = 1; line <= 6; ++line) sensors_[line].store(flags[line], std::memory_order_relaxed);
  }
}

void Engine::AdcThread() {
  if (!hw_.Mapped()) return;
  // If this fails the thread goes on to wait all the same, and Shutdown still wakes it through
  // adcEvent_.
  if (!ce::InterruptInitialize(ce::SYSINTR_ADC, adcEvent_, nullptr, 0)) {
    DebugPrint("::: RTT ADC Interrupt Init Fail\r\n");
    DebugPrint("::: RTT ADC Interrupt Init Error=0x%X\r\n", ce::GetLastError());
  } else {
    adcBound_ = true;
  }
  hw_.StartAdc();
  while (true) {
    ce::WaitForSingleObject(adcEvent_, ce::INFINITE);
    if (Stopping()) return;
    const EngineHardware::Conversion c = hw_.TakeConversion();
    if (c.channel == 1) analogue1_ = c.reading;
    if (c.channel == 2) analogue2_ = c.reading;
    // Spaces the conversions by at least 1 ms, so this loop does not take up the processor.
    if (!Nap(1)) return;
    // Acknowledge first, then start: the interrupt must be enabled again before the next
    // conversion can finish.
    ce::InterruptDone(ce::SYSINTR_ADC);
    hw_.StartConversion();
  }
}

void Engine::BuzzerThread() {
  if (!hw_.Mapped()) return;
  if (!ce::InterruptInitialize(ce::SYSINTR_TIMER2, buzzerEvent_, nullptr, 0)) {
    DebugPrint("::: RTT Buzzer Interrupt Init Fail\r\n");
    DebugPrint("::: RTT Buzzer Interrupt Init Error=0x%X\r\n", ce::GetLastError());
    // No tune can end without its interrupt: stop any that started and
    // start no more, so that a tune never holds the queue for good.
    std::lock_guard lock(tuneMutex_);
    // Set under the mutex: a tune started earlier is stopped here, and a later StartTune sees the
    // flag and returns.
    buzzerFailed_ = true;
    tune_.Stop();
    tunePlaying_ = false;
    hw_.StopTuneTimer();
  } else {
    buzzerBound_ = true;
  }
  hw_.ModifyPortD(0, kLineBuzzer);  // silent
  while (true) {
    ce::WaitForSingleObject(buzzerEvent_, ce::INFINITE);
    if (Stopping()) return;
    {
      std::lock_guard lock(tuneMutex_);
      // A tune entry with 100 interrupts toggles the line on 99 of them; the end then raises it,
      // which makes 100 changes.
      const TunePlayer::Tick tick = tune_.OnInterrupt();
      switch (tick.action) {
        case TunePlayer::Action::Toggle:
          hw_.TogglePortD(kLineBuzzer);
          break;
        case TunePlayer::Action::NextPeriod:
          hw_.SetTunePeriod(tick.period);
          break;
        case TunePlayer::Action::End:
        // Idle is treated like End, so an interrupt that arrives with no tune loaded also leaves
        // the line high and the timer stopped.
        case TunePlayer::Action::Idle:
          hw_.ModifyPortD(0, kLineBuzzer);
          hw_.StopTuneTimer();
          tunePlaying_ = false;
          break;
        case TunePlayer::Action::Hold:
          break;
      }
    }
    ce::InterruptDone(ce::SYSINTR_TIMER2);
  }
}

}  // namespace realtime
