// Clock and power management of the S3C2410: the clock gates (see clock_power.cpp).
#pragma once

#include <cstdint>

#include "platform/soc/register_block.h"

namespace ce::soc {

class Soc;

class ClockPower final : public RegisterBlock {
 public:
  // reset() replaces the zero initialisers with the chip's reset values. It does not use soc_, so
  // it can run while the Soc is still being built.
  explicit ClockPower(Soc& soc) : soc_(soc) { reset(); }
  const char* name() const override { return "CLKPWR"; }
  std::uint32_t size() const override { return 0x18; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // Takes a mask, not a bit number. The ADC asks this before it starts a conversion.
  bool gateOn(std::uint32_t clkconBit) const { return (clkcon_ & clkconBit) != 0; }

 private:
  Soc& soc_;
  std::uint32_t locktime_ = 0, mpllcon_ = 0, upllcon_ = 0, clkcon_ = 0, clkslow_ = 0, clkdivn_ = 0;
};

}  // namespace ce::soc
