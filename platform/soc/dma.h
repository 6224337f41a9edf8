// DMA controller of the S3C2410, channel 1 (see dma.cpp).
#pragma once

#include <cstdint>

#include "platform/soc/register_block.h"

namespace ce::soc {

class Soc;

class Dma final : public RegisterBlock {
 public:
  explicit Dma(Soc& soc) : soc_(soc) { reset(); }
  const char* name() const override { return "DMA"; }
  std::uint32_t size() const override { return 0x100; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // A hardware request line of channel 1 changed (SoC lock held).
  void requestChanged();
  bool channelOn() const { return on_; }

 private:
  void serve();
  std::uint32_t unitBytes() const;

  Soc& soc_;
  std::uint32_t disrc_ = 0, disrcc_ = 0, didst_ = 0, didstc_ = 0, dcon_ = 0;
  std::uint32_t currentSrc_ = 0, currentDst_ = 0, currentCount_ = 0;
  bool on_ = false;
  bool serving_ = false;
};

}  // namespace ce::soc
