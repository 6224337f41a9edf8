/*
 * Runs one engine against a simulated SoC and print mechanism and records what reaches the
 * hardware. Requests go in through IoControl as packed byte buffers, while sensor and analogue
 * changes go in through the mechanism. SoC events arrive at the listener methods with the device
 * lock held; these pass them on to the mechanism and fill the logs, which the getters copy out
 * under the same lock. Head bytes collect in a latch that the next timer 0 underflow turns into a
 * burned line.
 */
#include "drivers/realtime/engine_test_rig.h"

#include <cstring>
#include <thread>
#include <utility>

#include "drivers/realtime/engine_hardware.h"

namespace realtime::testing {

using ce::soc::Port;

namespace {

ce::soc::SocOptions RigOptions(double speed) {
  ce::soc::SocOptions options;
  options.speed = speed;
  return options;
}

}  // namespace

Line PatternLine(std::uint32_t n) {
  Line line{};
  for (std::size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<BYTE>((n * 37 + i * 11 + (n >> 8)) ^ (i == 0 ? n : 0));
  return line;
}

EngineRig::EngineRig(double speed, const std::function<void()>& beforeInit)
    : soc_(RigOptions(speed)), paperFolder_(root_.Path() + "/paper") {
  soc_.install();
  mech_ = std::make_unique<ce::mech::Mechanism>(soc_, paperFolder_);
  mech_->setAnalog(1, 0);
  mech_->setAnalog(2, 0);
  // The rig may take over as listener only once mech_ exists, because its handlers forward through
  // Next(), which dereferences mech_.
  soc_.setListener(this);
  if (beforeInit) beforeInit();
  engine_.Init();
  // Wait for the sensor thread to see the lid closed and the paper in and for
  // the buzzer to fall silent; the logs start from there.
  WaitFor([this] { return (State().sensors & RTT_SENSOR_E2) != 0 && (PortDLevels() & kLineBuzzer) != 0; });
  // The listener methods append to these logs under the device lock, so clearing them needs it
  // too. Afterwards step index 0 is the first step after start-up, which is the numbering
  // SetInputsAtStep() uses.
  std::lock_guard lock(soc_.mutex());
  portD_.clear();
  steps_.clear();
}

EngineRig::~EngineRig() {
  // The engine stops while the simulated hardware is still there. The mechanism then becomes the
  // listener again before mech_ is emptied, so that no event reaches Next() with a null pointer.
  engine_.Shutdown();
  soc_.setListener(mech_.get());
  mech_.reset();
  soc_.uninstall();
}

// --- control codes -----------------------------------------------------------

ce::BOOL EngineRig::Control(DWORD code, const std::vector<BYTE>& in, std::vector<BYTE>& out,
                            DWORD* returned) {
  DWORD got = 0;
  const ce::BOOL ok = engine_.IoControl(code, in.empty() ? nullptr : in.data(), DWORD(in.size()),
                                        out.empty() ? nullptr : out.data(), DWORD(out.size()), &got);
  if (returned != nullptr) *returned = got;
  return ok;
}

// Packs the count into byte 0 and the slots right behind it: with 73-byte slots, the second one
// starts at offset 74. The count is a single byte, so a request can name at most 255 slots. 0xFF
// means that the call failed or left the result byte unwritten.
BYTE EngineRig::QueueSlots(const std::vector<RTT_SLOT>& slots) {
  std::vector<BYTE> in(QueueSlotsInLength(DWORD(slots.size())));
  in[0] = static_cast<BYTE>(slots.size());
  std::memcpy(in.data() + 1, slots.data(), slots.size() * sizeof(RTT_SLOT));
  std::vector<BYTE> out(1, 0xFF);
  if (!Control(IOCTL_RTT_QUEUE_SLOTS, in, out)) return 0xFF;
  return out[0];
}

BYTE EngineRig::QueueLines(const std::vector<Line>& lines) {
  std::vector<RTT_SLOT> slots(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    slots[i].kind = RTT_SLOT_LINE;
    std::memcpy(slots[i].payload, lines[i].data(), kBytesPerLine);
  }
  return QueueSlots(slots);
}

// The state follows a leading byte in the reply, hence the copy from offset 1. If the call fails,
// the zeroed state is returned.
RTT_STATE EngineRig::State() {
  std::vector<BYTE> out(kStateOutLength);
  RTT_STATE state{};
  if (Control(IOCTL_RTT_GETSTATE, {}, out)) std::memcpy(&state, out.data() + 1, sizeof state);
  return state;
}

void EngineRig::SetSetup(const RTT_SETUP& setup) {
  std::vector<BYTE> in(sizeof setup);
  std::memcpy(in.data(), &setup, sizeof setup);
  std::vector<BYTE> out(1);
  Control(IOCTL_RTT_SET_SETUP, in, out);
}

RTT_SETUP EngineRig::Setup() {
  std::vector<BYTE> out(kSetupOutLength);
  RTT_SETUP setup{};
  if (Control(IOCTL_RTT_GET_SETUP, {}, out)) std::memcpy(&setup, out.data() + 1, sizeof setup);
  return setup;
}

// --- the mechanism side -----------------------------------------------------------

namespace {

// Takes the setter as a parameter because the sensors are driven from two places: a test thread
// without the device lock, and timerUnderflow(), which already holds it and needs the mechanism's
// locked variant.
void DriveInputs(const Inputs& inputs, const std::function<void(ce::mech::Sensor, bool)>& set) {
  using ce::mech::Sensor;
  set(Sensor::E1, inputs.e1);
  set(Sensor::Lid, inputs.lidClosed);
  set(Sensor::Button, inputs.button);
  set(Sensor::NearEnd, inputs.e4);
  set(Sensor::E5, inputs.e5);
  set(Sensor::PaperBreak, inputs.paperOut);
}

}  // namespace

void EngineRig::SetInputs(const Inputs& inputs) {
  DriveInputs(inputs, [this](ce::mech::Sensor s, bool active) { mech_->setSensor(s, active); });
}

// Holds a single pending change; a second call replaces the first. It fires only when the step log
// reaches exactly step + 1 entries, so it must be set before that step happens.
void EngineRig::SetInputsAtStep(std::size_t step, const Inputs& inputs) {
  std::lock_guard lock(soc_.mutex());
  inputsStep_ = step;
  inputsAtStep_ = std::make_unique<Inputs>(inputs);
}

void EngineRig::SetAnalogue(unsigned channel, std::uint32_t reading) { mech_->setAnalog(channel, reading); }

void EngineRig::JamCutter(bool jammed) { mech_->setJam(jammed); }

std::vector<Line> EngineRig::Roll() {
  const std::vector<std::uint8_t> pixels = mech_->rollPixels();
  std::vector<Line> lines(pixels.size() / kDotsPerLine);
  // Pixels hold one byte per dot and the leftmost dot is the highest bit: dot 10 goes to byte 1
  // with mask 0x80 >> 2 = 0x20. The lines start zeroed, so only dark dots need setting.
  for (std::size_t row = 0; row < lines.size(); ++row)
    for (std::size_t dot = 0; dot < kDotsPerLine; ++dot)
      if (pixels[row * kDotsPerLine + dot] != 255) lines[row][dot / 8] |= BYTE(0x80u >> (dot % 8));
  return lines;
}

std::vector<Line> EngineRig::HeadOutput() {
  std::lock_guard lock(soc_.mutex());
  return head_;
}

std::vector<StepRecord> EngineRig::Steps() {
  std::lock_guard lock(soc_.mutex());
  return steps_;
}

std::vector<PinEvent> EngineRig::PortDEvents() {
  std::lock_guard lock(soc_.mutex());
  return portD_;
}

std::uint32_t EngineRig::PortDLevels() {
  std::lock_guard lock(soc_.mutex());
  return soc_.gpio().pinLevels(Port::D);
}

int EngineRig::CutsCompleted() { return int(mech_->state().cuts); }

bool EngineRig::TimerRunning(unsigned timer) {
  std::lock_guard lock(soc_.mutex());
  return soc_.pwm().running(timer);
}

// The limit is host time, whatever the simulation speed. The condition is tested before the
// deadline, so it is tried at least once and once more after the last sleep. It runs without the
// device lock, so it may call getters that take it.
bool EngineRig::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Both values come from one state reply, so an empty queue is not enough while activity is still
// reported.
bool EngineRig::WaitIdle(std::chrono::milliseconds limit) {
  return WaitFor(
      [this] {
        const RTT_STATE s = State();
        return s.queued == 0 && s.activity == 0;
      },
      limit);
}

// --- SocListener -------------------------------------------------------------------

void EngineRig::pinsChanged(Port port, std::uint32_t levels, std::uint32_t changed) {
  if (port == Port::D) {
    portD_.push_back({soc_.nowLocked(), levels, changed});
    // A run begins when the last of the idle lines goes low. If they fall in separate events, the
    // first leaves one high and does not count.
    if ((changed & kLinesEngineIdle) && (levels & kLinesEngineIdle) == 0) runStarting_ = true;
    portDLevels_ = levels;
  }
  Next().pinsChanged(port, levels, changed);
}

// Turns each timer 0 underflow into a step record. A line counts as burned only if the engine
// lines are low and a whole line was shifted out since the latch was last cleared; of a longer
// stream, the last kBytesPerLine bytes are taken.
void EngineRig::timerUnderflow(unsigned timer) {
  Next().timerUnderflow(timer);
  if (timer != 0) return;
  StepRecord step;
  step.at = soc_.nowLocked();
  step.hostAt = std::chrono::steady_clock::now();
  step.stepCounts = soc_.pwm().countBuffer(0);
  step.burnCounts = soc_.pwm().countBuffer(1);
  const bool running = (portDLevels_ & kLinesEngineIdle) == 0;
  if (running && latch_.size() >= kBytesPerLine) {
    Line line;
    std::memcpy(line.data(), latch_.data() + latch_.size() - kBytesPerLine, kBytesPerLine);
    head_.push_back(line);
    step.burned = true;
  }
  latch_.clear();
  steps_.push_back(step);
  if (inputsAtStep_ && steps_.size() == inputsStep_ + 1) {
    // The pending change is taken out before the sensors are driven, so it is applied once.
    const Inputs inputs = *std::exchange(inputsAtStep_, nullptr);
    DriveInputs(inputs, [this](ce::mech::Sensor s, bool active) { mech_->setSensorLocked(s, active); });
  }
}

void EngineRig::spiByteOut(std::uint8_t byte) {
  latch_.push_back(byte);
  Next().spiByteOut(byte);
}

void EngineRig::dmaChannelStarted() {
  Next().dmaChannelStarted();
  latch_.clear();
  // The first transfer of a run follows no step of that run. Without the flag, the last step of
  // the previous run would take it as its next transfer. Later transfers are credited to the
  // newest step, and the kNever test keeps the first one only.
  if (runStarting_) {
    runStarting_ = false;
  } else if (!steps_.empty() && steps_.back().nextTransfer == ce::soc::kNever) {
    steps_.back().nextTransfer = soc_.nowLocked();
    steps_.back().hostService = std::chrono::steady_clock::now() - steps_.back().hostAt;
  }
}

}  // namespace realtime::testing
