// The S3C2410 register work of the engine: mapping the blocks, the start-up
// programming, the head transfer, the motor and burn timers, the tune timer,
// port D outputs, port E inputs and the ADC.
//
// Port D's data register and the timer control registers are shared by
// several engine threads; each of their read-modify-write sequences runs
// under one lock, so that a buzzer toggle cannot undo a cutter line or a
// tune stop undo a motor start.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/soc/s3c2410.h"

namespace realtime {

// Port D lines.
inline constexpr std::uint32_t kLineBuzzer = 1u << 0;       // D0, high when silent
inline constexpr std::uint32_t kLinesEngineIdle = 3u << 4;  // D4, D5: low while the line engine runs
inline constexpr std::uint32_t kLineCutterB = 1u << 6;      // D6: cut variants other than 0
inline constexpr std::uint32_t kLineCutterA = 1u << 7;      // D7: cut variant 0
inline constexpr std::uint32_t kLinesCutter = kLineCutterA | kLineCutterB;
inline constexpr std::uint32_t kLinePulse = 1u << 11;  // D11, low during the timed pulse
inline constexpr unsigned kIndicatorShift = 12;        // D12, D13
inline constexpr std::uint32_t kLinesIndicators = 3u << kIndicatorShift;
// Port E lines.
inline constexpr std::uint32_t kLineCutterHome = 1u << 0;  // E0

// The head transfer buffer: physically contiguous, uncached; the line queue
// lies at its start.
inline constexpr std::uint32_t kHeadBufferPhys = 0x30020000;
inline constexpr std::uint32_t kHeadBufferSize = 8192;

class EngineHardware {
 public:
  ~EngineHardware();

  // Maps the register blocks and the head transfer buffer and programs ports,
  // SPI and DMA for the head. Failures print their messages; what could not
  // be mapped stays unusable (HeadBuffer() is nullptr without the buffer).
  void Start();
  // Releases the views made by Start.
  void Release();
  bool Mapped() const { return pwm_ != nullptr && iop_ != nullptr; }
  std::uint8_t* HeadBuffer() const { return headBuffer_; }

  // Starts shifting the dot bytes of queue slot `slot` to the head.
  void StartHeadTransfer(std::uint8_t slot);
  // Starts the motor timer at the standstill step and the burn timer.
  // (D4/D5 are lowered by the caller first.)
  void StartMotor();
  // Programs the next step and burn time (taken at the next reload).
  void SetStep(std::uint32_t stepCounts, std::uint32_t burnCounts);
  // Stops the head transfer and the motor timer, D4-D5 high.
  void StopMotor();

  // Tune timer (timer 2): start at `period`, change the period, stop.
  void StartTuneTimer(std::uint32_t period);
  void SetTunePeriod(std::uint32_t period);
  void StopTuneTimer();

  // Port D: clears `clear`, then sets `set`, in one locked step.
  void ModifyPortD(std::uint32_t clear, std::uint32_t set);
  void TogglePortD(std::uint32_t lines);
  std::uint32_t PortD() const;
  // Applies an indicator operation to D13:D12.
  void ApplyIndicators(std::uint8_t operation, std::uint8_t value);
  // Port E pins.
  std::uint32_t PortE() const;

  // ADC: start-up programming, the channel of the finished conversion
  // (selecting the next one) with its reading, and the next start.
  void StartAdc();
  struct Conversion {
    std::uint32_t channel;
    std::uint16_t reading;
  };
  Conversion TakeConversion();
  void StartConversion();

 private:
  void MapPortView();
  void MapHeadBuffer();
  void ProgramHeadPath();

  volatile ce::PWMreg* pwm_ = nullptr;
  volatile ce::INTreg* intr_ = nullptr;
  volatile ce::IOPreg* iop_ = nullptr;
  volatile ce::ADCreg* adc_ = nullptr;
  volatile ce::SSPreg* spi_ = nullptr;
  volatile ce::CLKPWRreg* clkpwr_ = nullptr;
  volatile ce::DMAreg* dma_ = nullptr;
  void* portView_ = nullptr;  // the mapped view of the I/O ports, kept as on the device
  void* headView_ = nullptr;
  std::uint8_t* headBuffer_ = nullptr;
  mutable std::mutex sharedRegs_;  // GPDDAT, TCON, TCFG0/1
};

}  // namespace realtime
