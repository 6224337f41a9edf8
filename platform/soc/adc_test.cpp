/*
 * Runs the ADC through its registers with simulated time stepped by hand, so the end of a
 * conversion can be checked to the nanosecond. A test sets an input level, starts a conversion by
 * control write or data read, steps the clock and reads back the flag, the result and the pending
 * interrupt.
 */
#include <gtest/gtest.h>

#include "platform/soc/soc_test_support.h"

namespace ce::soc::testing {
namespace {

constexpr std::uint32_t kAdccon = ADC_PHYS_BASE + 0x00;
constexpr std::uint32_t kAdcdat0 = ADC_PHYS_BASE + 0x0C;
constexpr std::uint32_t kSubsrcpnd = INTR_PHYS_BASE + 0x18;

class AdcTest : public SocTest {
 protected:
  // Takes the SoC lock, which Adc::setInput expects its caller to hold.
  void setInput(unsigned channel, std::uint32_t reading) {
    std::lock_guard lock(soc_.mutex());
    soc_.adc().setInput(channel, reading);
  }
};

TEST_F(AdcTest, ConversionTakesFiveAdcClocksAndReadsTheSelectedInput) {
  setInput(1, 300);
  setInput(2, 1023);
  // Prescaler 255: ADC clock 50 MHz / 256; five clocks = 25.6 µs.
  write(kAdccon, 0x7FC0 | (1u << ADCCON_SEL_MUX_SHIFT));
  write(kAdccon, read(kAdccon) | ADCCON_ENABLE_START);
  EXPECT_EQ(read(kAdccon) & (ADCCON_ECFLG | ADCCON_ENABLE_START), 0u);
  // Stops one nanosecond before the end: 5 × 256 / 50 MHz is 25,600 ns.
  step(25'599);
  EXPECT_EQ(read(kAdccon) & ADCCON_ECFLG, 0u);
  EXPECT_EQ(read(kSubsrcpnd), 0u);
  step(1);
  EXPECT_EQ(read(kAdccon) & ADCCON_ECFLG, ADCCON_ECFLG);
  EXPECT_EQ(read(kAdcdat0) & ADCDAT_DATA_MASK, 300u);
  EXPECT_EQ(read(kSubsrcpnd), 1u << SUBINT_ADC);

  write(kSubsrcpnd, 1u << SUBINT_ADC);
  write(kAdccon, (read(kAdccon) & ~ADCCON_SEL_MUX_MASK) | (2u << ADCCON_SEL_MUX_SHIFT) | ADCCON_ENABLE_START);
  step(26 * kUs);
  EXPECT_EQ(read(kAdcdat0) & ADCDAT_DATA_MASK, 1023u);
}

TEST_F(AdcTest, StandbyOrNoPrescalerStartsNothing) {
  // Standby is tested first, so this write reports only that; the next one clears the bit and
  // reaches the prescaler check.
  write(kAdccon, 0x3FC4 | ADCCON_ENABLE_START);  // reset value has standby set
  write(kAdccon, 0x3FC0 | ADCCON_ENABLE_START);  // prescaler disabled
  step(1 * kMs);
  EXPECT_EQ(read(kAdccon) & ADCCON_ECFLG, 0u);
  EXPECT_TRUE(guestErrorMentions("standby"));
  EXPECT_TRUE(guestErrorMentions("prescaler disabled"));
}

TEST_F(AdcTest, ReadStartBeginsTheNextConversionOnEachDataRead) {
  setInput(0, 77);
  write(kAdccon, 0x7FC0 | ADCCON_READ_START);
  // Returns the old result; the new one is there for the second read.
  read(kAdcdat0);  // starts
  step(26 * kUs);
  EXPECT_EQ(read(kAdcdat0) & ADCDAT_DATA_MASK, 77u);
}

}  // namespace
}  // namespace ce::soc::testing
