// The print mechanism on the lines of the simulated S3C2410, and its back
// door.
//
// Wiring (port D outputs, port E inputs):
//   D0        buzzer: sounds while toggled, high when silent
//   D4, D5    paper motor energised while both are low; each timer-0
//             underflow then steps the paper one dot line, and the head burns
//             the line it holds for the time in timer 1's count buffer; the
//             line lands on the paper only with the lid closed and paper in
//   D6, D7    cutter motor (see cutter.h); both high at rest
//   D11       timed pulse output, low during a pulse
//   D12, D13  indicators 1 and 2, lit when high
//   E0        cutter home switch (0 at home)
//   E1-E6     sensors, 1 = active: E2 lid closed, E3 button pressed,
//             E4 paper near end, E6 paper break (no paper); E1, E5 spare inputs
//   AIN1/AIN2 analogue inputs 1 and 2 (ADC channels 1 and 2)
//   SPI0      head data: every byte shifted out enters the head's 576-dot
//             shift register, most significant bit first
//
// The back door (state, sensors, analogue inputs, jam, paper) is for tests,
// the panel and the device's tools; drivers never use it. Every call takes
// the SoC's device lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mech/cutter.h"
#include "platform/mech/paper_roll.h"
#include "platform/mech/step_lateness.h"
#include "platform/mech/tune_recorder.h"
#include "platform/soc/soc.h"

namespace ce::mech {

// Sensor inputs by line: E1 … E6.
enum class Sensor : unsigned { E1 = 1, Lid = 2, Button = 3, NearEnd = 4, E5 = 5, PaperBreak = 6 };

struct MechanismState {
  soc::SimTime simTime = 0;
  bool indicator1 = false;
  bool indicator2 = false;
  bool motorEnergised = false;
  std::uint64_t motorSteps = 0;
  bool cutterHome = true;
  bool cutterRunning = false;
  bool cutterJammed = false;
  std::uint64_t cuts = 0;
  bool pulseActive = false;
  std::uint64_t pulses = 0;
  soc::SimTime lastPulseLength = 0;
  bool buzzerSounding = false;
  std::uint64_t notesPlayed = 0;
  std::vector<Note> tune;         // latest notes, oldest first
  std::array<bool, 7> sensors{};  // [1..6] = E1..E6 active
  std::uint32_t analog1 = 0;
  std::uint32_t analog2 = 0;
  std::uint64_t linesBurned = 0;
  std::uint64_t linesOnRoll = 0;
  std::uint64_t incompleteLines = 0;    // burned before the head had a whole new line
  std::uint64_t linesWithoutPaper = 0;  // burned with the lid open or no paper
  std::uint64_t piecesWritten = 0;
  std::string lastPiece;
  std::string paperFolder;
  std::string paperError;
};

class Mechanism final : public soc::SocListener {
 public:
  static constexpr std::uint32_t kDefaultAnalog = 500;

  // Attaches to the SoC (as its listener) and drives the input lines to their
  // rest levels: lid closed, paper in, button up, cutter home.
  Mechanism(soc::Soc& soc, const std::string& paperFolder);
  ~Mechanism() override;
  Mechanism(const Mechanism&) = delete;
  Mechanism& operator=(const Mechanism&) = delete;

  // --- back door ---
  MechanismState state();
  void setSensor(Sensor sensor, bool active);
  // The same at the present simulated time, from within an event of the
  // SoC (the device lock held): a test rig's change at an exact moment.
  void setSensorLocked(Sensor sensor, bool active);
  // Analogue input 1 or 2, as a 10-bit reading (0..1023). False for another input.
  bool setAnalog(unsigned input, std::uint32_t reading);
  void setJam(bool jammed);
  StepStats stepStats();
  void clearStepStats();
  // The piece on the roll written now as "roll.png"; "" when the roll is empty.
  std::string writeRoll();
  // Grey pixels of the piece on the roll (576 per row).
  std::vector<std::uint8_t> rollPixels();
  // Shutdown: writes the piece on the roll; returns its path or "".
  std::string finish();

 private:
  void pinsChanged(soc::Port port, std::uint32_t levels, std::uint32_t changed) override;
  void timerUnderflow(unsigned timer) override;
  void spiByteOut(std::uint8_t byte) override;
  void dmaChannelStarted() override;
  void driveSensors();

  soc::Soc& soc_;
  PaperRoll paper_;
  Cutter cutter_;
  TuneRecorder tune_;
  StepLateness lateness_;
  std::array<std::uint8_t, kBytesPerLine> head_{};
  unsigned bytesSinceStep_ = 0;
  std::uint64_t incompleteLines_ = 0;
  std::uint64_t linesWithoutPaper_ = 0;
  std::uint32_t portD_ = 0;
  bool motorEnergised_ = false;
  std::uint64_t motorSteps_ = 0;
  std::uint64_t cuts_ = 0;
  bool pulseActive_ = false;
  soc::SimTime pulseStart_ = 0, lastPulseLength_ = 0;
  std::uint64_t pulses_ = 0;
  std::array<bool, 7> sensors_{};
  bool cutterHome_ = true;
};

}  // namespace ce::mech
