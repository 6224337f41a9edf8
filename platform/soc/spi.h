// SPI channel 0 of the S3C2410 (see spi.cpp).
#pragma once

#include <cstdint>

#include "platform/soc/register_block.h"

namespace ce::soc {

class Soc;

class Spi final : public RegisterBlock {
 public:
  explicit Spi(Soc& soc);
  const char* name() const override { return "SPI"; }
  std::uint32_t size() const override { return 0x38; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // True while channel 0 asks the DMA controller for its next byte.
  bool dmaRequest() const;
  // Length of one byte on the wire in nanoseconds.
  SimTime byteTime() const;

 private:
  void transmit(std::uint32_t value);
  void byteDone();
  void updateIrq();

  Soc& soc_;
  std::uint32_t spcon0_ = 0;
  std::uint32_t spsta0_ = 0;
  std::uint32_t sppin0_ = 0;
  std::uint32_t sppre0_ = 0;
  std::uint32_t sptdat0_ = 0;
  std::uint32_t sprdat0_ = 0;
  std::uint32_t shifting_ = 0;  // the byte on the wire
  // Channel 1 is not wired on this board: its registers only hold values.
  std::uint32_t spcon1_ = 0, sppin1_ = 0, sppre1_ = 0, sptdat1_ = 0;
  EventTimer event_;
};

}  // namespace ce::soc
