/*
 * Turns the SoC's pin, timer, SPI and DMA events into motion, burned lines and cuts, and feeds
 * switch and sensor levels back as port E inputs. Serial bytes fill the head, a timer-0 underflow
 * burns them and moves the paper, and port D edges work the cutter, buzzer and pulse output. The
 * listener callbacks take no lock and rely on the device lock being held; the public calls take it
 * themselves, except setSensorLocked.
 */
#include "platform/mech/mechanism.h"

#include <cstring>

namespace ce::mech {
namespace {

constexpr std::uint32_t kBuzzer = 1u << 0;
constexpr std::uint32_t kMotor = (1u << 4) | (1u << 5);
constexpr std::uint32_t kCutterD6 = 1u << 6;
constexpr std::uint32_t kCutterD7 = 1u << 7;
constexpr std::uint32_t kPulse = 1u << 11;
constexpr std::uint32_t kIndicator1 = 1u << 12;
constexpr std::uint32_t kIndicator2 = 1u << 13;
constexpr std::uint32_t kInputLines = 0x7F;  // E0 … E6
constexpr unsigned kBurnTimer = 1;

}  // namespace

Mechanism::Mechanism(soc::Soc& soc, const std::string& paperFolder)
    : soc_(soc),
      paper_(paperFolder),
      cutter_(
          soc,
          [this](CutVariant variant) {
            ++cuts_;
            paper_.cut(variant);
          },
          [this](bool home) {
            cutterHome_ = home;
            driveSensors();
          }) {
  sensors_[unsigned(Sensor::Lid)] = true;
  soc_.setListener(this);
  std::lock_guard lock(soc_.mutex());
  // pinsChanged acts on changes alone, so the starting levels are read here; a motor already
  // energised would otherwise go unnoticed.
  portD_ = soc_.gpio().pinLevels(soc::Port::D);
  motorEnergised_ = (portD_ & kMotor) == 0;
  soc_.adc().setInput(1, kDefaultAnalog);
  soc_.adc().setInput(2, kDefaultAnalog);
  driveSensors();
}

Mechanism::~Mechanism() { soc_.setListener(nullptr); }

void Mechanism::driveSensors() {
  // With the lid closed and the cutter home the result is 0x04; once the blade leaves home it is
  // 0x05.
  std::uint32_t levels = cutterHome_ ? 0 : 1;
  for (unsigned line = 1; line <= 6; ++line)
    if (sensors_[line]) levels |= 1u << line;
  soc_.gpio().driveInputs(soc::Port::E, kInputLines, levels);
}

// --- what the SoC drives -----------------------------------------------------

void Mechanism::pinsChanged(soc::Port port, std::uint32_t levels, std::uint32_t changed) {
  if (port != soc::Port::D) return;
  portD_ = levels;
  soc::SimTime now = soc_.nowLocked();
  if (changed & kBuzzer) tune_.toggle(now);
  if (changed & kMotor) {
    bool energised = (levels & kMotor) == 0;
    // Only the change from energised to stopped is passed on. Going from D4 high to both lines
    // high is a change too, but the motor was already stopped.
    if (motorEnergised_ && !energised) lateness_.motorStopped();
    motorEnergised_ = energised;
  }
  if (changed & (kCutterD6 | kCutterD7)) cutter_.drive(levels & kCutterD6, levels & kCutterD7);
  if (changed & kPulse) {
    bool active = !(levels & kPulse);
    if (active && !pulseActive_) pulseStart_ = now;
    if (!active && pulseActive_ && now > pulseStart_) {  // a glitch within one instant is no pulse
      ++pulses_;
      lastPulseLength_ = now - pulseStart_;
    }
    pulseActive_ = active;
  }
}

void Mechanism::timerUnderflow(unsigned timer) {
  if (timer != 0 || !motorEnergised_) return;
  // The head burns what it holds, for timer 1's buffered count, then the
  // paper moves on by one dot line.
  soc::SimTime burnNs = soc_.pwm().countBuffer(kBurnTimer) * soc_.pwm().tickPs(kBurnTimer) / 1000;
  // Checked before the counter is cleared. A line is 72 bytes, so 71 new ones leave a stale byte
  // in the head; the line counts as incomplete even if it then misses the paper.
  if (bytesSinceStep_ < kBytesPerLine) ++incompleteLines_;
  bytesSinceStep_ = 0;
  if (sensors_[unsigned(Sensor::Lid)] && !sensors_[unsigned(Sensor::PaperBreak)]) {
    paper_.burnLine(head_.data(), burnNs);
  } else {
    ++linesWithoutPaper_;
  }
  ++motorSteps_;
  lateness_.step(soc_.nowLocked());
}

void Mechanism::spiByteOut(std::uint8_t byte) {
  // The oldest byte drops off the front, so after 72 bytes the first one sent sits at index 0, the
  // start of the line.
  std::memmove(head_.data(), head_.data() + 1, kBytesPerLine - 1);
  head_[kBytesPerLine - 1] = byte;
  ++bytesSinceStep_;
}

void Mechanism::dmaChannelStarted() { lateness_.transferStarted(soc_.nowLocked()); }

// --- back door ---------------------------------------------------------------

MechanismState Mechanism::state() {
  std::lock_guard lock(soc_.mutex());
  soc_.catchUpLocked();
  MechanismState s;
  s.simTime = soc_.nowLocked();
  s.indicator1 = portD_ & kIndicator1;
  s.indicator2 = portD_ & kIndicator2;
  s.motorEnergised = motorEnergised_;
  s.motorSteps = motorSteps_;
  s.cutterHome = cutterHome_;
  s.cutterRunning = cutter_.running();
  s.cutterJammed = cutter_.jammed();
  s.cuts = cuts_;
  s.pulseActive = pulseActive_;
  s.pulses = pulses_;
  s.lastPulseLength = lastPulseLength_;
  s.buzzerSounding = tune_.sounding(s.simTime);
  s.tune = tune_.notes(s.simTime);
  s.notesPlayed = tune_.notesPlayed(s.simTime);
  s.sensors = sensors_;
  s.analog1 = soc_.adc().input(1);
  s.analog2 = soc_.adc().input(2);
  s.linesBurned = paper_.linesBurned();
  s.linesOnRoll = paper_.rowsOnRoll();
  s.incompleteLines = incompleteLines_;
  s.linesWithoutPaper = linesWithoutPaper_;
  s.piecesWritten = paper_.piecesWritten();
  s.lastPiece = paper_.lastPiece();
  s.paperFolder = paper_.folder();
  s.paperError = paper_.lastError();
  return s;
}

void Mechanism::setSensor(Sensor sensor, bool active) {
  std::lock_guard lock(soc_.mutex());
  // Lines and cuts already due are carried out under the old sensor level before the new one takes
  // effect.
  soc_.catchUpLocked();
  setSensorLocked(sensor, active);
}

void Mechanism::setSensorLocked(Sensor sensor, bool active) {
  sensors_[unsigned(sensor)] = active;
  driveSensors();
}

bool Mechanism::setAnalog(unsigned input, std::uint32_t reading) {
  if (input != 1 && input != 2) return false;
  std::lock_guard lock(soc_.mutex());
  soc_.catchUpLocked();
  soc_.adc().setInput(input, reading);
  return true;
}

void Mechanism::setJam(bool jammed) {
  std::lock_guard lock(soc_.mutex());
  soc_.catchUpLocked();
  cutter_.setJam(jammed);
}

StepStats Mechanism::stepStats() {
  std::lock_guard lock(soc_.mutex());
  // Unlike state(), this does not run due events first, so the figures are those of the last event
  // handled.
  return lateness_.stats();
}

void Mechanism::clearStepStats() {
  std::lock_guard lock(soc_.mutex());
  lateness_.clear();
}

std::string Mechanism::writeRoll() {
  std::lock_guard lock(soc_.mutex());
  soc_.catchUpLocked();
  return paper_.writeRoll();
}

std::vector<std::uint8_t> Mechanism::rollPixels() {
  std::lock_guard lock(soc_.mutex());
  return paper_.rollPixels();
}

std::string Mechanism::finish() {
  std::lock_guard lock(soc_.mutex());
  // A cut that is already due takes its rows before the rest of the roll is written as uncut.
  soc_.catchUpLocked();
  return paper_.finish();
}

}  // namespace ce::mech
