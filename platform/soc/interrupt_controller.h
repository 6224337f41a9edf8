// Interrupt controller of the S3C2410 (see interrupt_controller.cpp).
#pragma once

#include <cstdint>

#include "platform/soc/register_block.h"

namespace ce::soc {

class Soc;

class InterruptController final : public RegisterBlock {
 public:
  explicit InterruptController(Soc& soc) : soc_(soc) { reset(); }
  const char* name() const override { return "INTC"; }
  std::uint32_t size() const override { return 0x20; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // A block's interrupt request: sets the source (or sub-source) pending.
  void raise(unsigned source);
  void raiseSub(unsigned subSource);

  // Host-side views for the kernel's interrupt service (SoC lock held).
  bool sourcePendingUnmasked(unsigned source) const;
  void maskSource(unsigned source, bool masked);
  void clearSource(unsigned source);
  void maskSub(unsigned subSource, bool masked);
  void clearSub(unsigned subSource);

 private:
  void updateIrq();

  Soc& soc_;
  std::uint32_t srcpnd_ = 0;
  std::uint32_t intmod_ = 0;
  std::uint32_t intmsk_ = 0;
  std::uint32_t priority_ = 0;
  std::uint32_t intpnd_ = 0;
  std::uint32_t intoffset_ = 0;
  std::uint32_t subsrcpnd_ = 0;
  std::uint32_t intsubmsk_ = 0;
};

}  // namespace ce::soc
