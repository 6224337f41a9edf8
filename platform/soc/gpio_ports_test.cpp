/*
 * Checks the GPIO block from both of its sides: guest register reads and writes at physical
 * addresses, and host calls that drive lines or ask for pin levels. Each test configures lines
 * first, because the same data register yields latch bits for outputs and pin levels for inputs.
 * The recorder holds the pin changes the listener was told of, so notifications can be compared
 * with register contents.
 */
#include <gtest/gtest.h>

#include "platform/soc/soc_test_support.h"

namespace ce::soc::testing {
namespace {

constexpr std::uint32_t kGpdcon = IOP_PHYS_BASE + 0x30;
constexpr std::uint32_t kGpddat = IOP_PHYS_BASE + 0x34;
constexpr std::uint32_t kGpdup = IOP_PHYS_BASE + 0x38;
constexpr std::uint32_t kGpecon = IOP_PHYS_BASE + 0x40;
constexpr std::uint32_t kGpedat = IOP_PHYS_BASE + 0x44;
constexpr std::uint32_t kGpeup = IOP_PHYS_BASE + 0x48;
constexpr std::uint32_t kGpacon = IOP_PHYS_BASE + 0x00;
constexpr std::uint32_t kGpadat = IOP_PHYS_BASE + 0x04;

using GpioTest = SocTest;

TEST_F(GpioTest, OutputsShowTheirLatchInsideAndOutside) {
  write(kGpdcon, 0x55555555);
  // Turning all lines into outputs has already dropped D0-D11 from their pull-up level to the zero
  // latch, which counts as a change.
  recorder_.pins.clear();
  write(kGpddat, 0x0FF0);
  EXPECT_EQ(read(kGpddat), 0x0FF0u);
  EXPECT_EQ(soc_.gpio().pinLevels(Port::D), 0x0FF0u);
  ASSERT_FALSE(recorder_.pins.empty());
  EXPECT_EQ(recorder_.pins.back().port, Port::D);
  EXPECT_EQ(recorder_.pins.back().levels, 0x0FF0u);
  write(kGpddat, read(kGpddat) & ~0x30u);
  EXPECT_EQ(recorder_.pins.back().changed, 0x30u);
  EXPECT_EQ(recorder_.pins.back().levels, 0x0FC0u);
}

TEST_F(GpioTest, InputsReadWhatIsDrivenElseTheirPullUp) {
  write(kGpecon, 0);
  write(kGpeup, 0x0000);  // all pull-ups on
  EXPECT_EQ(read(kGpedat) & 0xFF, 0xFFu);
  {
    std::lock_guard lock(soc_.mutex());
    // Levels 0x05 set E0 and E2 high; undriven E7 adds 0x80, giving 0x85.
    soc_.gpio().driveInputs(Port::E, 0x7F, 0x05);  // E0..E6 driven
  }
  EXPECT_EQ(read(kGpedat) & 0xFF, 0x85u);  // E7 still pulled up
  write(kGpeup, 0x80);                     // E7 pull-up off: floats low
  EXPECT_EQ(read(kGpedat) & 0xFF, 0x05u);
  // A line turned into an output reads its latch, not the outside.
  write(kGpecon, GPCON_OUTPUT(0));
  // E0 is still driven high, so a 0 can only come from the latch.
  write(kGpedat, 0);
  EXPECT_EQ(read(kGpedat) & 0x01, 0u);
}

TEST_F(GpioTest, ResetLevelsKeepTheMechanismAtRest) {
  // All of port D are inputs after reset; D0-D11 are pulled up.
  EXPECT_EQ(soc_.gpio().pinLevels(Port::D) & 0x0FFF, 0x0FFFu);
  write(kGpdup, 0x0FFF);
  EXPECT_EQ(soc_.gpio().pinLevels(Port::D) & 0x0FFF, 0u);
}

TEST_F(GpioTest, PortAIsOutputOnly) {
  // Port A has one configuration bit per line, and 0 means output.
  write(kGpacon, read(kGpacon) & ~(1u << 12));
  write(kGpadat, read(kGpadat) & ~(1u << 12));
  EXPECT_EQ(read(kGpadat) & (1u << 12), 0u);
  write(kGpadat, 1u << 12);
  EXPECT_EQ(soc_.gpio().pinLevels(Port::A) & (1u << 12), 1u << 12);
}

TEST_F(GpioTest, UnmodelledPortsAreGuestErrors) {
  write(IOP_PHYS_BASE + 0x10, 0x1234);  // GPBCON
  EXPECT_EQ(read(IOP_PHYS_BASE + 0x10), 0u);
  EXPECT_EQ(read(IOP_PHYS_BASE + 0x80), 0u);  // MISCCR
  EXPECT_TRUE(guestErrorMentions("GPIO: write to unmodelled register 0x10"));
  EXPECT_TRUE(guestErrorMentions("GPIO: read of unmodelled register 0x80"));
}

}  // namespace
}  // namespace ce::soc::testing
