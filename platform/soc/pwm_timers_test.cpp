/*
 * Drives PWM timers through bus accesses and checks counts, interrupts and underflow times while
 * simulated time is stepped explicitly. A typical test sets prescaler, divider and count buffer,
 * starts the timer through TCON, advances time with step() and reads TCNTO or SRCPND. The exact
 * expected values rely on register accesses taking no simulated time.
 */
#include <gtest/gtest.h>

#include "platform/soc/soc_test_support.h"

namespace ce::soc::testing {
namespace {

constexpr std::uint32_t kTcfg0 = PWM_PHYS_BASE + 0x00;
constexpr std::uint32_t kTcfg1 = PWM_PHYS_BASE + 0x04;
constexpr std::uint32_t kTcon = PWM_PHYS_BASE + 0x08;
constexpr std::uint32_t tcntb(unsigned n) { return PWM_PHYS_BASE + 0x0C + 12 * n; }
constexpr std::uint32_t tcmpb(unsigned n) { return PWM_PHYS_BASE + 0x10 + 12 * n; }
constexpr std::uint32_t tcnto(unsigned n) { return PWM_PHYS_BASE + 0x14 + 12 * n; }
constexpr std::uint32_t kSrcpnd = INTR_PHYS_BASE + 0x00;

class PwmTest : public SocTest {
 protected:
  // Prescaler 24 and divider 1/2: one count is 1 µs at PCLK 50 MHz.
  void loadAndStart(unsigned n, std::uint32_t count, bool autoReload) {
    // Timers 0 and 1 take their prescaler from the low byte, timer 2 from the next, so both are
    // set: (24 + 1) × 2 cycles × 20 ns = 1000 ns.
    write(kTcfg0, 24 | (24 << 8));
    write(kTcfg1, 0);
    write(tcntb(n), count);
    write(tcmpb(n), 0);
    std::uint32_t tcon = read(kTcon) & ~(0xFu << TCON_SHIFT(n));
    if (autoReload) tcon |= TCON_AUTO_RELOAD(n);
    // Manual update copies the count buffer into the counter; without it the timer would start
    // from its old count.
    write(kTcon, tcon | TCON_MANUAL_UPDATE(n));
    write(kTcon, tcon | TCON_START(n));
  }
  bool pending(unsigned n) { return read(kSrcpnd) & (1u << (INT_TIMER0 + n)); }
  void clearPending() { write(kSrcpnd, 0xFFFFFFFF); }
};

TEST_F(PwmTest, AutoReloadCountsDownFiresAtZeroAndReloadsOneTickLater) {
  for (unsigned n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    loadAndStart(n, 100, true);
    EXPECT_EQ(read(tcnto(n)), 100u);
    step(99 * kUs);
    EXPECT_EQ(read(tcnto(n)), 1u);
    EXPECT_FALSE(pending(n));
    step(1 * kUs);
    EXPECT_EQ(read(tcnto(n)), 0u);
    EXPECT_TRUE(pending(n));
    // The reload takes the buffer as it is when it happens.
    write(tcntb(n), 40);
    clearPending();
    step(1 * kUs);
    EXPECT_EQ(read(tcnto(n)), 40u);
    step(40 * kUs);
    EXPECT_TRUE(pending(n));
    // Stops the timer during its reload tick, before it can count from 40 again.
    write(kTcon, 0);
    clearPending();
  }
}

TEST_F(PwmTest, OneShotStopsAtZeroAndAStartBitThatStaysSetDoesNotRestartIt) {
  loadAndStart(1, 10, false);
  step(10 * kUs);
  EXPECT_TRUE(pending(1));
  clearPending();
  step(100 * kUs);
  EXPECT_EQ(read(tcnto(1)), 0u);
  EXPECT_FALSE(pending(1));
  EXPECT_FALSE(soc_.pwm().running(1));
  // Rewriting TCON for timer 0 keeps timer 1's start bit set: no new shot.
  write(kTcon, read(kTcon) | TCON_AUTO_RELOAD(0));
  step(100 * kUs);
  EXPECT_FALSE(pending(1));
  ASSERT_EQ(recorder_.underflows.size(), 1u);
  EXPECT_EQ(recorder_.underflows[0], std::make_pair(1u, SimTime(10 * kUs)));
}

TEST_F(PwmTest, TickFollowsPrescalerAndDivider) {
  // For example, prescaler 255 and mux 3 give 256 × 16 cycles × 20 ns = 81920 ns.
  struct Case {
    std::uint32_t prescaler, mux;
    SimTime tickNs;
  };
  // PCLK 50 MHz: 20 ns per cycle.
  const Case cases[] = {{0, 0, 40}, {0, 1, 80}, {0, 2, 160}, {0, 3, 320}, {24, 0, 1000}, {255, 3, 81920}};
  for (auto c : cases) {
    SCOPED_TRACE(c.prescaler * 10 + c.mux);
    write(kTcon, 0);
    clearPending();
    write(kTcfg0, c.prescaler);
    write(kTcfg1, c.mux);
    write(tcntb(0), 1000);
    write(kTcon, TCON_MANUAL_UPDATE(0));
    write(kTcon, TCON_START(0));
    SimTime start = now();
    // One nanosecond short of the underflow, so a tick that is too short fails here and one too
    // long fails after the next step.
    step(1000 * c.tickNs - 1);
    EXPECT_FALSE(pending(0));
    step(1);
    EXPECT_TRUE(pending(0));
    EXPECT_EQ(recorder_.underflows.back().second - start, 1000 * c.tickNs);
  }
}

TEST_F(PwmTest, ManualUpdateHoldsTheLoadedCountUntilCleared) {
  write(kTcfg0, 24);
  write(tcntb(0), 500);
  write(kTcon, TCON_START(0) | TCON_MANUAL_UPDATE(0));
  step(1 * kMs);
  EXPECT_EQ(read(tcnto(0)), 500u);
  EXPECT_FALSE(pending(0));
  write(kTcon, TCON_START(0));  // manual update falls with start set: runs
  step(200 * kUs);
  EXPECT_EQ(read(tcnto(0)), 300u);
}

TEST_F(PwmTest, StoppingFreezesTheCountAndGatingTheClockPausesIt) {
  loadAndStart(0, 1000, true);
  step(300 * kUs);
  // Gating keeps the count at 1000 - 300 = 700, and TCON keeps the start bit, so reopening the
  // gate resumes from there.
  write(CLKPWR_PHYS_BASE + 0x0C, 0x7FFF0 & ~CLKCON_PWMTIMER);
  step(5 * kMs);
  EXPECT_EQ(read(tcnto(0)), 700u);
  EXPECT_FALSE(pending(0));
  write(CLKPWR_PHYS_BASE + 0x0C, 0x7FFF0);
  step(700 * kUs);
  EXPECT_TRUE(pending(0));
  // The timer is between reaching 0 and reloading, so the frozen count is 0 and the stop must
  // cancel the reload to 1000.
  write(kTcon, TCON_AUTO_RELOAD(0));  // start bit cleared
  step(500 * kUs);
  std::uint32_t frozen = read(tcnto(0));
  step(5 * kMs);
  EXPECT_EQ(read(tcnto(0)), frozen);
}

TEST_F(PwmTest, UnmodelledTimersAreGuestErrorsThatReadZero) {
  // Timer 3's count buffer is at 0x0C + 36 = 0x30, the first offset past the modelled timers.
  write(tcntb(3), 1234);
  EXPECT_EQ(read(tcntb(3)), 0u);
  EXPECT_EQ(read(PWM_PHYS_BASE + 0x40), 0u);
  EXPECT_EQ(read(PWM_PHYS_BASE + 0x80), 0u);  // beyond the block
  EXPECT_TRUE(guestErrorMentions("PWM: write to unmodelled register 0x30"));
  EXPECT_TRUE(guestErrorMentions("PWM: read of bad offset 0x80"));
}

}  // namespace
}  // namespace ce::soc::testing
