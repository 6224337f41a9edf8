// Analogue-to-digital converter of the S3C2410, normal conversion mode.
//
// Models: ADCCON (prescaler enable and value, input select, standby, read
// start, enable start, end-of-conversion flag), ADCTSC and ADCDLY (held),
// ADCDAT0 (the 10-bit result). A conversion started by ENABLE_START (or by
// reading ADCDAT0 with READ_START set) takes five ADC clocks, the ADC clock
// being PCLK / (prescaler + 1); it samples the selected input at its end,
// sets ECFLG, stores the reading in ADCDAT0 and raises the ADC sub-interrupt
// (source 31 through sub-source 10).
//
// Left out: the touch-screen modes of ADCTSC (their results in ADCDAT0/1
// stay 0) and the start delay of ADCDLY, which applies to those modes.
// Decided: a start while in standby or with the prescaler disabled is a
// guest error and starts nothing; a start during a conversion restarts it.
#include "platform/soc/adc.h"

#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"

namespace ce::soc {
namespace {

constexpr std::uint32_t kAdccon = 0x00;
constexpr std::uint32_t kAdctsc = 0x04;
constexpr std::uint32_t kAdcdly = 0x08;
constexpr std::uint32_t kAdcdat0 = 0x0C;
constexpr std::uint32_t kAdcdat1 = 0x10;
constexpr std::uint32_t kAdcconWritable = 0x7FFE;
constexpr std::uint32_t kTouchModes = 0x07;  // ADCTSC auto / XY position modes

}  // namespace

Adc::Adc(Soc& soc) : soc_(soc) {
  event_.fire = [this] { finishConversion(); };
  event_.waitedOut = true;  // the starting thread waits for the end-of-conversion interrupt
  soc_.registerTimer(event_);
  reset();
}

void Adc::reset() {
  adccon_ = 0x3FC4;
  adctsc_ = 0x58;
  adcdly_ = 0x00FF;
  adcdat0_ = 0;
  adcdat1_ = 0;
  soc_.cancelLocked(event_);
}

void Adc::setInput(unsigned channel, std::uint32_t reading) {
  if (channel < kChannels) inputs_[channel] = reading > ADCDAT_DATA_MASK ? ADCDAT_DATA_MASK : reading;
}

void Adc::startConversion() {
  if (adccon_ & ADCCON_STDBM) {
    soc_.guestError(name(), "conversion started in standby mode");
    return;
  }
  if (!(adccon_ & ADCCON_PRSCEN)) {
    soc_.guestError(name(), "conversion started with the prescaler disabled");
    return;
  }
  if (!soc_.clkpwr().gateOn(CLKCON_ADC)) {
    soc_.guestError(name(), "conversion started while the ADC clock is gated off");
    return;
  }
  if (adctsc_ & kTouchModes) soc_.guestError(name(), "touch-screen conversion modes not modelled");
  std::uint64_t prescaler = ((adccon_ & ADCCON_PRSCVL_MASK) >> ADCCON_PRSCVL_SHIFT) + 1;
  SimTime duration = kClocksPerConversion * prescaler * 1'000'000'000ull / soc_.pclkHz();
  adccon_ &= ~ADCCON_ECFLG;
  soc_.scheduleLocked(event_, soc_.nowLocked() + duration);
}

void Adc::finishConversion() {
  unsigned channel = (adccon_ & ADCCON_SEL_MUX_MASK) >> ADCCON_SEL_MUX_SHIFT;
  adcdat0_ = inputs_[channel] & ADCDAT_DATA_MASK;
  adccon_ |= ADCCON_ECFLG;
  soc_.intc().raiseSub(SUBINT_ADC);
}

std::uint32_t Adc::read(std::uint32_t offset) {
  switch (offset) {
    case kAdccon:
      return adccon_;
    case kAdctsc:
      return adctsc_;
    case kAdcdly:
      return adcdly_;
    case kAdcdat0: {
      std::uint32_t value = adcdat0_;
      if (adccon_ & ADCCON_READ_START) startConversion();
      return value;
    }
    case kAdcdat1:
      return adcdat1_;
  }
  return 0;
}

void Adc::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kAdccon:
      adccon_ = (adccon_ & ADCCON_ECFLG) | (value & kAdcconWritable);
      if (value & ADCCON_ENABLE_START) startConversion();
      return;
    case kAdctsc:
      adctsc_ = value & 0x1FF;
      return;
    case kAdcdly:
      adcdly_ = value & 0xFFFF;
      return;
    case kAdcdat0:
    case kAdcdat1:
      soc_.guestError(name(), "write to a read-only data register");
      return;
  }
}

}  // namespace ce::soc
