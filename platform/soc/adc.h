// Analogue-to-digital converter of the S3C2410 (see adc.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "platform/soc/register_block.h"

namespace ce::soc {

class Soc;

class Adc final : public RegisterBlock {
 public:
  static constexpr unsigned kChannels = 8;
  static constexpr unsigned kClocksPerConversion = 5;

  explicit Adc(Soc& soc);
  const char* name() const override { return "ADC"; }
  std::uint32_t size() const override { return 0x14; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // Host side (SoC lock held): the voltage on an input, as the 10-bit
  // reading it converts to (0..1023).
  void setInput(unsigned channel, std::uint32_t reading);
  std::uint32_t input(unsigned channel) const { return inputs_[channel]; }
  bool converting() const { return event_.deadline != kNever; }

 private:
  void startConversion();
  void finishConversion();

  Soc& soc_;
  std::uint32_t adccon_ = 0;
  std::uint32_t adctsc_ = 0;
  std::uint32_t adcdly_ = 0;
  std::uint32_t adcdat0_ = 0;
  std::uint32_t adcdat1_ = 0;
  std::array<std::uint32_t, kChannels> inputs_{};
  EventTimer event_;
};

}  // namespace ce::soc
