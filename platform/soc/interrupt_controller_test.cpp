/*
 * Checks how a request travels through the interrupt controller: from a source or sub-source
 * pending bit, past the masks, to INTPND and INTOFFSET. Requests are raised from the host side
 * under the SoC lock, while masking and acknowledging go through the registers.
 */
#include <gtest/gtest.h>

#include "platform/soc/soc_test_support.h"

namespace ce::soc::testing {
namespace {

constexpr std::uint32_t kSrcpnd = INTR_PHYS_BASE + 0x00;
constexpr std::uint32_t kIntmsk = INTR_PHYS_BASE + 0x08;
constexpr std::uint32_t kPriority = INTR_PHYS_BASE + 0x0C;
constexpr std::uint32_t kIntpnd = INTR_PHYS_BASE + 0x10;
constexpr std::uint32_t kIntoffset = INTR_PHYS_BASE + 0x14;
constexpr std::uint32_t kSubsrcpnd = INTR_PHYS_BASE + 0x18;
constexpr std::uint32_t kIntsubmsk = INTR_PHYS_BASE + 0x1C;

using InterruptControllerTest = SocTest;

TEST_F(InterruptControllerTest, MaskedSourcesStayInSourcePendingOnly) {
  EXPECT_EQ(read(kIntmsk), 0xFFFFFFFFu);
  {
    std::lock_guard lock(soc_.mutex());
    soc_.intc().raise(INT_TIMER2);
  }
  EXPECT_EQ(read(kSrcpnd), 1u << INT_TIMER2);
  EXPECT_EQ(read(kIntpnd), 0u);
  // Unmasking recomputes INTPND from SRCPND, so a request raised while masked shows up now.
  write(kIntmsk, ~((1u << INT_TIMER2) | (1u << INT_TIMER0)));
  EXPECT_EQ(read(kIntpnd), 1u << INT_TIMER2);
  EXPECT_EQ(read(kIntoffset), INT_TIMER2);
  // A lower-numbered source wins the pending slot.
  {
    std::lock_guard lock(soc_.mutex());
    soc_.intc().raise(INT_TIMER0);
  }
  EXPECT_EQ(read(kIntpnd), 1u << INT_TIMER0);
  EXPECT_EQ(read(kIntoffset), INT_TIMER0);
  // Write 1 to clear.
  write(kSrcpnd, 1u << INT_TIMER0);
  // The SRCPND write has already moved INTPND on to timer 2, so this finds no timer 0 bit to
  // clear.
  write(kIntpnd, 1u << INT_TIMER0);
  EXPECT_EQ(read(kSrcpnd), 1u << INT_TIMER2);
  EXPECT_EQ(read(kIntoffset), INT_TIMER2);
}

TEST_F(InterruptControllerTest, AdcSubSourceFeedsSource31WhenUnmasked) {
  {
    std::lock_guard lock(soc_.mutex());
    soc_.intc().raiseSub(SUBINT_ADC);
  }
  EXPECT_EQ(read(kSubsrcpnd), 1u << SUBINT_ADC);
  EXPECT_EQ(read(kSrcpnd), 0u);  // sub-source masked after reset
  write(kIntsubmsk, 0x7FF & ~(1u << SUBINT_ADC));
  EXPECT_EQ(read(kSrcpnd), 1u << INT_ADC);
  // The sub-source must go first: while it is pending and unmasked, the update after a SRCPND
  // write would set source 31 again.
  write(kSubsrcpnd, 1u << SUBINT_ADC);
  write(kSrcpnd, 1u << INT_ADC);
  EXPECT_EQ(read(kSrcpnd), 0u);
}

TEST_F(InterruptControllerTest, PriorityHoldsItsValue) {
  // The value is only stored; INTPND keeps choosing the lowest-numbered source.
  write(kPriority, (read(kPriority) & ~PRIORITY_ARB_SEL6_MASK) | (1u << PRIORITY_ARB_SEL6_SHIFT));
  EXPECT_EQ(read(kPriority) & PRIORITY_ARB_SEL6_MASK, 1u << PRIORITY_ARB_SEL6_SHIFT);
}

}  // namespace
}  // namespace ce::soc::testing
