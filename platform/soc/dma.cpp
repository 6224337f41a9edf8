// DMA controller of the S3C2410: channel 1.
//
// Models: the initial source and destination with their control (bus and
// increment/fixed), DCON (hardware or software request, request source SPI0,
// interrupt at terminal count, reload or channel off at terminal count,
// unit size byte / half word / word, the count), the status and current
// address registers, and DMASKTRIG (on/off, stop, software trigger). Turning
// the channel on loads the current addresses and count; in hardware request
// mode each request of SPI0 moves one unit from the source to the
// destination at once (the SPI's byte time is the pace); at terminal count
// the channel raises source 18 if asked and turns off (or reloads).
//
// Left out: channels 0, 2 and 3 (guest errors), burst transfers, whole
// service mode and request sources other than SPI0. Decided: a software
// trigger moves the whole count at once; memory sources are read from SDRAM
// directly, others through the bus.
#include "platform/soc/dma.h"

#include <cinttypes>
#include <cstdio>

#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"

namespace ce::soc {
namespace {

constexpr std::uint32_t kChannel1 = 0x40;
constexpr std::uint32_t kDisrc = 0x00;
constexpr std::uint32_t kDisrcc = 0x04;
constexpr std::uint32_t kDidst = 0x08;
constexpr std::uint32_t kDidstc = 0x0C;
constexpr std::uint32_t kDcon = 0x10;
constexpr std::uint32_t kDstat = 0x14;
constexpr std::uint32_t kDcsrc = 0x18;
constexpr std::uint32_t kDcdst = 0x1C;
constexpr std::uint32_t kDmasktrig = 0x20;

}  // namespace

void Dma::reset() {
  disrc_ = disrcc_ = didst_ = didstc_ = dcon_ = 0;
  currentSrc_ = currentDst_ = currentCount_ = 0;
  on_ = false;
  serving_ = false;
}

std::uint32_t Dma::unitBytes() const {
  switch ((dcon_ & DCON_DSZ_MASK) >> DCON_DSZ_SHIFT) {
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      return 1;
  }
}

void Dma::serve() {
  if (serving_) return;
  serving_ = true;
  while (on_ && currentCount_ > 0) {
    bool hardware = dcon_ & DCON_SWHW_SEL;
    if (hardware && !soc_.spi().dmaRequest()) break;
    std::uint32_t size = unitBytes();
    std::uint32_t value = 0;
    if (!(disrcc_ & DMA_LOC_APB) && currentSrc_ - SDRAM_PHYS_BASE < SDRAM_SIZE) {
      for (std::uint32_t i = 0; i < size; ++i)
        value |= std::uint32_t(soc_.readMemoryByte(currentSrc_ + i)) << (8 * i);
    } else {
      value = soc_.readLocked(currentSrc_ & ~3u) >> (8 * (currentSrc_ & 3));
    }
    soc_.writeLocked(currentDst_ & ~3u, value);
    if (!(disrcc_ & DMA_INC_FIXED)) currentSrc_ += size;
    if (!(didstc_ & DMA_INC_FIXED)) currentDst_ += size;
    if (--currentCount_ == 0) {
      if (dcon_ & DCON_INT) soc_.intc().raise(INT_DMA1);
      if (dcon_ & DCON_RELOAD_OFF) {
        on_ = false;
      } else {
        currentSrc_ = disrc_;
        currentDst_ = didst_;
        currentCount_ = dcon_ & DCON_TC_MASK;
      }
    }
  }
  serving_ = false;
}

void Dma::requestChanged() {
  if (on_ && (dcon_ & DCON_SWHW_SEL)) serve();
}

std::uint32_t Dma::read(std::uint32_t offset) {
  if (offset - kChannel1 > kDmasktrig) {
    soc_.guestError(name(), "channels 0, 2 and 3 are not modelled");
    return 0;
  }
  switch (offset - kChannel1) {
    case kDisrc:
      return disrc_;
    case kDisrcc:
      return disrcc_;
    case kDidst:
      return didst_;
    case kDidstc:
      return didstc_;
    case kDcon:
      return dcon_;
    case kDstat:
      return (on_ && currentCount_ ? DSTAT_BUSY : 0) | (currentCount_ & DSTAT_TC_MASK);
    case kDcsrc:
      return currentSrc_;
    case kDcdst:
      return currentDst_;
    case kDmasktrig:
      return on_ ? DMASKTRIG_ON : 0;
  }
  return 0;
}

void Dma::write(std::uint32_t offset, std::uint32_t value) {
  if (offset - kChannel1 > kDmasktrig) {
    soc_.guestError(name(), "channels 0, 2 and 3 are not modelled");
    return;
  }
  switch (offset - kChannel1) {
    case kDisrc:
      disrc_ = value & 0x7FFFFFFF;
      return;
    case kDisrcc:
      disrcc_ = value & 3;
      return;
    case kDidst:
      didst_ = value & 0x7FFFFFFF;
      return;
    case kDidstc:
      didstc_ = value & 3;
      return;
    case kDcon:
      if (value & (DCON_TSZ_BURST | DCON_SERVMODE))
        soc_.guestError(name(), "burst and whole-service transfers not modelled");
      if ((value & DCON_SWHW_SEL) &&
          ((value & DCON_HWSRCSEL_MASK) >> DCON_HWSRCSEL_SHIFT) != DCON_HWSRC1_SPI0)
        soc_.guestError(name(), "request sources other than SPI0 not modelled");
      dcon_ = value;
      return;
    case kDstat:
    case kDcsrc:
    case kDcdst:
      soc_.guestError(name(), "write to a read-only register");
      return;
    case kDmasktrig: {
      bool wasOn = on_;
      if (value & DMASKTRIG_STOP) {
        on_ = false;
        return;
      }
      on_ = value & DMASKTRIG_ON;
      if (on_ && !wasOn) {
        currentSrc_ = disrc_;
        currentDst_ = didst_;
        currentCount_ = dcon_ & DCON_TC_MASK;
        soc_.listener().dmaChannelStarted();
      }
      if (on_ && !(dcon_ & DCON_SWHW_SEL) && (value & DMASKTRIG_SW_TRIG))
        serve();
      else
        requestChanged();
      return;
    }
  }
  soc_.guestError(name(), "write to a reserved register");
}

}  // namespace ce::soc
