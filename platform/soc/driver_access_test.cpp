// Driver-side access: views, Reg32, the fixed mappings, interrupts and the
// time hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/soc/interrupts.h"
#include "platform/soc/register_burst.h"
#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"
#include "platform/soc/virtual_memory.h"

namespace ce::soc {
namespace {

using namespace std::chrono_literals;

// Reserves address space and maps a register block onto it, as a driver does. A failed copy
// releases the reservation, so the caller gets either null or a view that it must free with
// VirtualFree.
template <class T>
volatile T* mapBlock(std::uint32_t fixedAddress) {
  void* view = VirtualAlloc(nullptr, sizeof(T), MEM_RESERVE, PAGE_NOACCESS);
  if (!view) return nullptr;
  // Without PAGE_PHYSICAL the source is taken as a fixed virtual address, not as a shifted
  // physical one.
  if (!VirtualCopy(view, reinterpret_cast<void*>(std::uintptr_t(fixedAddress)), sizeof(T),
                   PAGE_READWRITE | PAGE_NOCACHE)) {
    VirtualFree(view, 0, MEM_RELEASE);
    return nullptr;
  }
  return static_cast<volatile T*>(view);
}

class DriverAccessTest : public ::testing::Test {
 protected:
  // With the manual clock a test moves time itself. Installing the Soc is what lets the driver
  // calls, which take no Soc argument, find it.
  DriverAccessTest() : soc_(SocOptions{.clock = ClockMode::Manual}) { soc_.install(); }
  Soc soc_;
};

TEST_F(DriverAccessTest, RegisterStructsReachTheirBlocks) {
  volatile IOPreg* iop = mapBlock<IOPreg>(IOP_BASE);
  ASSERT_NE(iop, nullptr);
  // 01 in each two-bit field makes all sixteen pins outputs, so their levels follow the data
  // register.
  iop->rGPDCON = 0x55555555;
  iop->rGPDDAT = 0x0FF0;
  // Each compound assignment is a register read followed by a write: 0x0FF0 becomes 0x0FF1, and
  // clearing 0x30 leaves 0x0FC1. The result is checked on the pins as well as through the view.
  iop->rGPDDAT |= 0x0001;
  iop->rGPDDAT &= ~0x30u;
  EXPECT_EQ(soc_.gpio().pinLevels(Port::D), 0x0FC1u);
  EXPECT_EQ(std::uint32_t(iop->rGPDDAT), 0x0FC1u);

  volatile PWMreg* pwm = FixedView<PWMreg>(PWM_BASE);
  ASSERT_NE(pwm, nullptr);
  pwm->rTCNTB0 = 2000;
  EXPECT_EQ(soc_.pwm().countBuffer(0), 2000u);
  EXPECT_EQ(std::uint32_t(pwm->rTCFG0) & TCFG0_PRESCALER1_MASK, 24u << 8);  // left so by the kernel

  // A physical mapping of the same block.
  void* view = VirtualAlloc(nullptr, sizeof(ADCreg), MEM_RESERVE, PAGE_NOACCESS);
  // PAGE_PHYSICAL expects the physical address divided by 256. Reading the delay register's reset
  // value, 0xFF, shows that the view reached the ADC.
  ASSERT_TRUE(VirtualCopy(view, reinterpret_cast<void*>(std::uintptr_t(ADC_PHYS_BASE >> 8)), sizeof(ADCreg),
                          PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL));
  EXPECT_EQ(std::uint32_t(static_cast<volatile ADCreg*>(view)->rADCDLY), 0xFFu);
  EXPECT_TRUE(VirtualFree(view, 0, MEM_RELEASE));
  VirtualFree(const_cast<IOPreg*>(iop), 0, MEM_RELEASE);
}

TEST_F(DriverAccessTest, HeadBufferViewsShareTheBoardsMemory) {
  void* view = VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(view, nullptr);
  // Maps two pages. Writing near the start and at the very last byte checks that the view covers
  // both.
  ASSERT_TRUE(VirtualCopy(view, reinterpret_cast<void*>(std::uintptr_t(0x30020000 >> 8)), 8192,
                          PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL));
  auto* bytes = static_cast<std::uint8_t*>(view);
  bytes[1] = 0xC3;
  bytes[8191] = 0x3C;
  // The same SDRAM seen at its fixed address: both lie 0x20000 into their ranges. Finding the
  // bytes here and through the Soc shows that the view shares the memory and holds no copy.
  auto* fixed = static_cast<std::uint8_t*>(FixedMapping(0xAC020000));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed[1], 0xC3);
  EXPECT_EQ(fixed[8191], 0x3C);
  EXPECT_EQ(soc_.readMemoryByte(0x30020001), 0xC3);
  EXPECT_TRUE(VirtualFree(view, 0, MEM_RELEASE));
}

TEST_F(DriverAccessTest, BadMappingsFailAndStrayAccessesReadZero) {
  void* view = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(view, nullptr);
  struct Case {
    std::uintptr_t source;
    DWORD protect;
  };
  // The offset of 0x100 in the last case survives the shift by 8, so the call sees a misaligned
  // address and not a rounded one.
  const Case cases[] = {
      {0x12345678, PAGE_READWRITE | PAGE_NOCACHE},                                 // no fixed mapping
      {0x50000000 >> 8, PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL},            // block not modelled
      {(0x30020000 + 0x100) >> 8, PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL},  // SDRAM not page aligned
  };
  for (auto c : cases) {
    // Cleared on each round so that an error left by the previous case cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(VirtualCopy(view, reinterpret_cast<void*>(c.source), 64, c.protect)) << std::hex << c.source;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  int local = 0;
  // A local variable is not a reservation from VirtualAlloc, so it can be neither mapped onto nor
  // freed.
  EXPECT_FALSE(VirtualCopy(&local, reinterpret_cast<void*>(std::uintptr_t(IOP_BASE)), 4, PAGE_READWRITE));
  EXPECT_FALSE(VirtualFree(&local, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(view, 0, MEM_DECOMMIT));
  // The refused copies and the refused decommit must have left the reservation intact, or this
  // release would fail.
  EXPECT_TRUE(VirtualFree(view, 0, MEM_RELEASE));

  // A register struct that was never mapped reads 0.
  static IOPreg unmapped;
  EXPECT_EQ(std::uint32_t(unmapped.rGPEDAT), 0u);
  EXPECT_EQ(FixedMapping(0x90000000), nullptr);
}

TEST_F(DriverAccessTest, InterruptBindingChecksItsArguments) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(InterruptInitialize(99, event, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(InterruptInitialize(SYSINTR_TIMER0, nullptr, nullptr, 0));
  EXPECT_TRUE(InterruptInitialize(SYSINTR_TIMER0, event, nullptr, 0));
  // A second binding is refused even with the same event.
  EXPECT_FALSE(InterruptInitialize(SYSINTR_TIMER0, event, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  soc_.uninstall();
  // Uses a timer not bound before, so the missing Soc is the only reason left to fail.
  EXPECT_FALSE(InterruptInitialize(SYSINTR_TIMER1, event, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  CloseHandle(event);
}

// Starts timer 0 at 1 µs per count with auto-reload.
void startMotorTimer(volatile PWMreg* pwm, std::uint32_t counts) {
  // Prescaler 24 divides the 50 MHz PCLK by 25, and divider setting 0 halves that to 1 MHz, one
  // count per microsecond. The mask keeps the upper prescaler, which other timers share.
  pwm->rTCFG0 = (pwm->rTCFG0 & 0xFF00) | 0x18;
  pwm->rTCFG1 &= 0x00FFFFF0;
  pwm->rTCON = (pwm->rTCON & ~0xFFu) | TCON_AUTO_RELOAD(0);
  pwm->rTCNTB0 = counts;
  // The manual update copies the count buffer into the counter, so the buffer is written first.
  // The bit is then cleared before the start, or the timer would be held at its loaded value.
  pwm->rTCON |= TCON_MANUAL_UPDATE(0);
  pwm->rTCON &= ~(TCON_START(0) | TCON_MANUAL_UPDATE(0) | TCON_INVERTER(0) | 0xF0u);
  pwm->rTCON |= TCON_START(0);
}

TEST_F(DriverAccessTest, ManualClockWaitsForTheDriverToAcknowledgeEachStep) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(SYSINTR_TIMER0, event, nullptr, 0));
  volatile PWMreg* pwm = FixedView<PWMreg>(PWM_BASE);
  startMotorTimer(pwm, 900);
  std::atomic<int> steps = 0;
  std::atomic<SimTime> lastStepAt = 0;
  std::thread driver([&] {
    while (steps < 5) {
      // The timeout makes a lost interrupt end the loop, so the join below cannot hang.
      if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) break;
      lastStepAt = soc_.now();  // time stands at the step while unacknowledged
      std::this_thread::sleep_for(2ms);
      EXPECT_EQ(soc_.now(), lastStepAt.load());
      ++steps;
      InterruptDone(SYSINTR_TIMER0);
    }
  });
  // Five periods of 901 µs (900 counts and the reload tick).
  EXPECT_TRUE(soc_.runFor(5 * 901 * 1000 - 1000));
  driver.join();
  EXPECT_EQ(steps.load(), 5);
  EXPECT_EQ(lastStepAt.load(), SimTime(4 * 901 + 900) * 1000);
  CloseHandle(event);
}

TEST(SocRealTime, TimeStandsStillUntilTheInterruptIsAcknowledged) {
  // The hold limit is far above the 50 ms sleep below, so it cannot be what lets time move on.
  Soc soc(
      SocOptions{.clock = ClockMode::RealTime, .speed = 1.0, .holdLimit = std::chrono::milliseconds(60000)});
  soc.install();
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(SYSINTR_TIMER0, event, nullptr, 0));
  startMotorTimer(FixedView<PWMreg>(PWM_BASE), 1000);
  ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  SimTime firedAt = soc.now();
  std::this_thread::sleep_for(50ms);  // a slow driver: the hardware must not move on
  EXPECT_EQ(soc.now(), firedAt);
  EXPECT_EQ(soc.pwm().currentCount(0), 0u);
  InterruptDone(SYSINTR_TIMER0);
  // The deadline runs on the host's clock, because simulated time is the very thing that might not
  // move.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (soc.now() == firedAt && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_GT(soc.now(), firedAt);
  ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);  // the next step comes
  InterruptDone(SYSINTR_TIMER0);
  CloseHandle(event);
}

TEST(SocRealTime, ADriverThatNeverAcknowledgesDoesNotStopTimeForever) {
  // Here the limit is short and InterruptDone is never called, so only the expiry of the limit can
  // set time going again.
  Soc soc(SocOptions{.clock = ClockMode::RealTime, .speed = 1.0, .holdLimit = std::chrono::milliseconds(50)});
  soc.install();
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(SYSINTR_TIMER2, event, nullptr, 0));
  volatile PWMreg* pwm = FixedView<PWMreg>(PWM_BASE);
  pwm->rTCNTB2 = 200;
  pwm->rTCON = TCON_MANUAL_UPDATE(2) | TCON_AUTO_RELOAD(2);
  pwm->rTCON = TCON_START(2) | TCON_AUTO_RELOAD(2);
  ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  SimTime firedAt = soc.now();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (soc.now() == firedAt && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_GT(soc.now(), firedAt);
  bool reported = false;
  // Looks for the message among all the errors, as others may have been recorded too.
  for (auto& e : soc.guestErrors()) reported |= e.find("interrupt 39 not acknowledged") != std::string::npos;
  EXPECT_TRUE(reported);
  CloseHandle(event);
}

TEST(SocRealTime, TimeStandsStillDuringARegisterBurst) {
  Soc soc(SocOptions{.clock = ClockMode::RealTime, .speed = 1.0});
  soc.install();
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(SYSINTR_TIMER0, event, nullptr, 0));
  SimTime startedAt = 0;
  {
    // Holds time until the end of the block. At speed 1 the 20 ms sleep would otherwise cover some
    // 200 timer periods, and the event would be set.
    const RegisterBurst burst;
    startMotorTimer(FixedView<PWMreg>(PWM_BASE), 100);  // 100 us steps
    startedAt = soc.now();
    std::this_thread::sleep_for(20ms);  // the host preempts the driver inside its burst
    EXPECT_EQ(soc.now(), startedAt);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the timer ran while the burst held time";
  }
  ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  // 100 counts of 1 µs must pass after the burst, counted from the time at which it stood still.
  EXPECT_GE(soc.now(), startedAt + 100'000);
  InterruptDone(SYSINTR_TIMER0);
  // The timer reloads and keeps firing, so the binding is dropped before its event is closed.
  InterruptDisable(SYSINTR_TIMER0);
  CloseHandle(event);
}

// A conversion ends at its own simulated time, five ADC clocks after its
// start (25.6 us at prescaler 255), whoever brings time there: at speed 1
// the start itself (its interrupt is set before the driver waits), at a
// slow speed the clock thread.
TEST(SocRealTime, AdcConversionEndsAtItsOwnTimeAndRaisesItsInterrupt) {
  struct Case {
    double speed;
    bool endsWithinTheStart;
  };
  // At speed 0.002 the 25.6 µs conversion takes 12.8 ms of host time, so the start returns long
  // before it ends and the test has to wait.
  for (const Case c : {Case{1.0, true}, Case{50.0, true}, Case{0.002, false}}) {
    SCOPED_TRACE(c.speed);
    Soc soc(SocOptions{.clock = ClockMode::RealTime, .speed = c.speed});
    soc.install();
    {
      std::lock_guard lock(soc.mutex());
      soc.adc().setInput(1, 512);
    }
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(SYSINTR_ADC, event, nullptr, 0));
    volatile ADCreg* adc = FixedView<ADCreg>(ADC_BASE);
    // Sets up input 1 and clears the standby bit of the reset value without starting, so that
    // startedAt can be read just before the start.
    adc->rADCCON = ADCCON_PRSCEN | (255u << ADCCON_PRSCVL_SHIFT) | (1u << ADCCON_SEL_MUX_SHIFT);
    const SimTime startedAt = soc.now();
    adc->rADCCON |= ADCCON_ENABLE_START;
    // A timeout of 0 does not wait: the event must already be set when the register write returns.
    if (c.endsWithinTheStart)
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    else
      ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    EXPECT_NE(adc->rADCCON & ADCCON_ECFLG, 0u);
    EXPECT_EQ(adc->rADCDAT0 & 0x3FF, 512u);
    EXPECT_GE(soc.now() - startedAt, SimTime(25'600));
    InterruptDone(SYSINTR_ADC);
    InterruptDisable(SYSINTR_ADC);
    CloseHandle(event);
  }
}

}  // namespace
}  // namespace ce::soc
