// SPI channel 0 of the S3C2410, master transmit.
//
// Models: SPCON0 (mode: polling, interrupt, DMA; clock enable; master),
// SPSTA0 (ready, data collision), SPPIN0 and SPPRE0 (held; SPPRE0 sets the
// rate: PCLK / 2 / (SPPRE0 + 1)), SPTDAT0 and SPRDAT0. A byte written to
// SPTDAT0 with the clock enabled in master mode goes out most significant bit
// first over eight SPI clocks; then the listener (the print head on E11-E13)
// receives it, SPSTA0.REDY is set again and, in DMA mode, the DMA request is
// raised; in interrupt mode, source 22 is raised.
//
// Left out: slave mode, multi-master error detection, received data (the
// head returns none; SPRDAT0 reads 0xFF) and channel 1, which is not wired
// on this board: its registers hold what is written, and a byte written to
// SPTDAT1 is a guest error. Decided: a byte written while one is on the wire
// sets DCOL and is dropped; writing SPCON0 with the clock or master mode off
// abandons the byte on the wire, whose bits never reach the head.
#include "platform/soc/spi.h"

#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"

namespace ce::soc {
namespace {

constexpr std::uint32_t kSpcon0 = 0x00;
constexpr std::uint32_t kSpsta0 = 0x04;
constexpr std::uint32_t kSppin0 = 0x08;
constexpr std::uint32_t kSppre0 = 0x0C;
constexpr std::uint32_t kSptdat0 = 0x10;
constexpr std::uint32_t kSprdat0 = 0x14;
constexpr std::uint32_t kSpcon1 = 0x20;
constexpr std::uint32_t kSpsta1 = 0x24;
constexpr std::uint32_t kSppin1 = 0x28;
constexpr std::uint32_t kSppre1 = 0x2C;
constexpr std::uint32_t kSptdat1 = 0x30;
constexpr std::uint32_t kSprdat1 = 0x34;

}  // namespace

Spi::Spi(Soc& soc) : soc_(soc) {
  event_.lazy = true;  // raises no interrupt anyone waits for in time
  event_.fire = [this] { byteDone(); };
  soc_.registerTimer(event_);
  reset();
}

void Spi::reset() {
  spcon0_ = 0;
  spsta0_ = SPSTA_REDY;
  sppin0_ = 0x02;
  sppre0_ = 0;
  sptdat0_ = 0;
  sprdat0_ = 0xFF;
  shifting_ = 0;
  spcon1_ = 0;
  sppin1_ = 0x02;
  sppre1_ = 0;
  sptdat1_ = 0;
  soc_.cancelLocked(event_);
}

SimTime Spi::byteTime() const { return 8ull * 2 * (sppre0_ + 1) * 1'000'000'000ull / soc_.pclkHz(); }

bool Spi::dmaRequest() const {
  return (spcon0_ & SPCON_SMOD_MASK) == SPCON_SMOD_DMA && (spcon0_ & SPCON_ENSCK) && (spcon0_ & SPCON_MSTR) &&
         (spsta0_ & SPSTA_REDY);
}

void Spi::updateIrq() {
  if ((spcon0_ & SPCON_SMOD_MASK) == SPCON_SMOD_INT && (spsta0_ & SPSTA_REDY)) soc_.intc().raise(INT_SPI0);
  soc_.dma().requestChanged();
}

void Spi::transmit(std::uint32_t value) {
  sptdat0_ = value & 0xFF;
  if (!(spcon0_ & SPCON_MSTR) || !(spcon0_ & SPCON_ENSCK)) {
    soc_.guestError(name(), "byte written without master mode and clock enabled (slave mode not modelled)");
    return;
  }
  if (!soc_.clkpwr().gateOn(CLKCON_SPI)) {
    soc_.guestError(name(), "byte written while the SPI clock is gated off");
    return;
  }
  if (!(spsta0_ & SPSTA_REDY)) {
    spsta0_ |= SPSTA_DCOL;
    return;
  }
  spsta0_ &= ~(SPSTA_REDY | SPSTA_DCOL);
  shifting_ = sptdat0_;
  soc_.scheduleLocked(event_, soc_.nowLocked() + byteTime());
}

void Spi::byteDone() {
  soc_.listener().spiByteOut(std::uint8_t(shifting_));
  sprdat0_ = 0xFF;
  spsta0_ |= SPSTA_REDY;
  updateIrq();
}

std::uint32_t Spi::read(std::uint32_t offset) {
  switch (offset) {
    case kSpcon0:
      return spcon0_;
    case kSpsta0: {
      std::uint32_t value = spsta0_;
      spsta0_ &= ~(SPSTA_DCOL | SPSTA_MULF);  // cleared by reading
      return value;
    }
    case kSppin0:
      return sppin0_;
    case kSppre0:
      return sppre0_;
    case kSptdat0:
      return sptdat0_;
    case kSprdat0:
      return sprdat0_;
    case kSpcon1:
      return spcon1_;
    case kSpsta1:
      return SPSTA_REDY;
    case kSppin1:
      return sppin1_;
    case kSppre1:
      return sppre1_;
    case kSptdat1:
      return sptdat1_;
    case kSprdat1:
      return 0xFF;
  }
  soc_.guestError(name(), "read of a reserved register");
  return 0;
}

void Spi::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kSpcon0:
      spcon0_ = value & 0x7F;
      if ((!(spcon0_ & SPCON_ENSCK) || !(spcon0_ & SPCON_MSTR)) && event_.deadline != kNever) {
        soc_.cancelLocked(event_);
        spsta0_ |= SPSTA_REDY;
      }
      updateIrq();
      return;
    case kSppin0:
      sppin0_ = value & 0x07;
      return;
    case kSppre0:
      sppre0_ = value & 0xFF;
      return;
    case kSptdat0:
      transmit(value);
      soc_.dma().requestChanged();
      return;
    case kSpcon1:
      spcon1_ = value & 0x7F;
      return;
    case kSppin1:
      sppin1_ = value & 0x07;
      return;
    case kSppre1:
      sppre1_ = value & 0xFF;
      return;
    case kSptdat1:
      sptdat1_ = value & 0xFF;
      soc_.guestError(name(), "SPI channel 1 is not wired: byte dropped");
      return;
    case kSpsta0:
    case kSprdat0:
    case kSpsta1:
    case kSprdat1:
      soc_.guestError(name(), "write to a read-only register");
      return;
  }
  soc_.guestError(name(), "write to a reserved register");
}

}  // namespace ce::soc
