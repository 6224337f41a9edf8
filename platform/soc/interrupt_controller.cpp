// Interrupt controller of the S3C2410.
//
// Models: source pending (SRCPND, write 1 to clear), mask (INTMSK), the
// pending register to the CPU (INTPND, write 1 to clear) with its number in
// INTOFFSET, and the sub-source registers (SUBSRCPND, INTSUBMSK) of the ADC's
// two sub-sources, which feed source 31. INTMOD and PRIORITY hold their
// values.
//
// Left out: FIQ delivery and the priority arbiters. Decided: INTPND shows
// the lowest-numbered pending unmasked IRQ source, which is the arbiters'
// order after reset; the kernel's interrupt service (Soc) does not read
// INTPND but looks at each bound source itself, so the arbitration order
// never changes which driver is woken, only INTOFFSET.
#include "platform/soc/interrupt_controller.h"

#include <cinttypes>
#include <cstdio>

#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"

namespace ce::soc {
namespace {

constexpr std::uint32_t kSrcpnd = 0x00;
constexpr std::uint32_t kIntmod = 0x04;
constexpr std::uint32_t kIntmsk = 0x08;
constexpr std::uint32_t kPriority = 0x0C;
constexpr std::uint32_t kIntpnd = 0x10;
constexpr std::uint32_t kIntoffset = 0x14;
constexpr std::uint32_t kSubsrcpnd = 0x18;
constexpr std::uint32_t kIntsubmsk = 0x1C;
constexpr std::uint32_t kSubMask = 0x7FF;
constexpr std::uint32_t kAdcSubBits = (1u << SUBINT_TC) | (1u << SUBINT_ADC);

}  // namespace

void InterruptController::reset() {
  srcpnd_ = 0;
  intmod_ = 0;
  intmsk_ = 0xFFFFFFFF;
  priority_ = 0x7F;
  intpnd_ = 0;
  intoffset_ = 0;
  subsrcpnd_ = 0;
  intsubmsk_ = kSubMask;
}

void InterruptController::updateIrq() {
  if (subsrcpnd_ & ~intsubmsk_ & kAdcSubBits) srcpnd_ |= 1u << INT_ADC;
  std::uint32_t active = srcpnd_ & ~intmsk_ & ~intmod_;
  intpnd_ = 0;
  intoffset_ = 0;
  for (unsigned s = 0; s < 32; ++s) {
    if (active & (1u << s)) {
      intpnd_ = 1u << s;
      intoffset_ = s;
      break;
    }
  }
  soc_.interruptsChangedLocked();
}

void InterruptController::raise(unsigned source) {
  srcpnd_ |= 1u << source;
  updateIrq();
}

void InterruptController::raiseSub(unsigned subSource) {
  subsrcpnd_ |= 1u << subSource;
  updateIrq();
}

bool InterruptController::sourcePendingUnmasked(unsigned source) const {
  return (srcpnd_ & ~intmsk_ & (1u << source)) != 0;
}

void InterruptController::maskSource(unsigned source, bool masked) {
  if (masked)
    intmsk_ |= 1u << source;
  else
    intmsk_ &= ~(1u << source);
  updateIrq();
}

void InterruptController::clearSource(unsigned source) {
  srcpnd_ &= ~(1u << source);
  intpnd_ &= ~(1u << source);
}

void InterruptController::maskSub(unsigned subSource, bool masked) {
  if (masked)
    intsubmsk_ |= 1u << subSource;
  else
    intsubmsk_ &= ~(1u << subSource);
  updateIrq();
}

void InterruptController::clearSub(unsigned subSource) { subsrcpnd_ &= ~(1u << subSource); }

std::uint32_t InterruptController::read(std::uint32_t offset) {
  switch (offset) {
    case kSrcpnd:
      return srcpnd_;
    case kIntmod:
      return intmod_;
    case kIntmsk:
      return intmsk_;
    case kPriority:
      return priority_;
    case kIntpnd:
      return intpnd_;
    case kIntoffset:
      return intoffset_;
    case kSubsrcpnd:
      return subsrcpnd_;
    case kIntsubmsk:
      return intsubmsk_;
  }
  return 0;
}

void InterruptController::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kSrcpnd:
      srcpnd_ &= ~value;
      break;
    case kIntmod:
      if (value) soc_.guestError(name(), "FIQ mode not modelled");
      intmod_ = value;
      break;
    case kIntmsk:
      intmsk_ = value;
      break;
    case kPriority:
      priority_ = value & 0x001FFFFF;
      return;
    case kIntpnd:
      intpnd_ &= ~value;
      return;
    case kIntoffset:
      soc_.guestError(name(), "write to read-only INTOFFSET");
      return;
    case kSubsrcpnd:
      subsrcpnd_ &= ~(value & kSubMask);
      break;
    case kIntsubmsk:
      intsubmsk_ = value & kSubMask;
      break;
  }
  updateIrq();
}

}  // namespace ce::soc
