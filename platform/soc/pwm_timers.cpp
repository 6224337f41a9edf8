// PWM timers 0-2 of the S3C2410.
//
// Models: TCFG0 prescalers 0 and 1, the TCFG1 dividers 1/2 … 1/16, per
// timer the count and compare buffers (TCNTBn, TCMPBn), the count
// observation register (TCNTOn) and the TCON start, manual update and
// auto-reload bits. A running timer counts TCNTn down once per timer tick
// ((prescaler + 1) × divider PCLK cycles); when the count reaches 0 it
// raises its interrupt (and the mechanism sees the underflow), and one tick
// later, with auto-reload, TCNTn is reloaded from TCNTBn as it is at that
// moment. Without auto-reload the timer stops at 0 (one-shot).
//
// Left out: timers 3 and 4 (the kernel's own), the TOUT outputs and so the
// compare value's duty cycle, the output inverters, the dead zone, the DMA
// request mode and the external TCLK inputs. Accesses to them are guest
// errors.
//
// Decided: a timer runs from its loaded count when its start bit rises, or
// when its manual-update bit falls while the start bit is set; a start bit
// that merely stays set does not restart an expired one-shot timer. While
// the manual-update bit is set the timer holds the loaded count. A prescaler
// or divider change while running keeps the current count and restarts the
// tick from the moment of the change.
#include "platform/soc/pwm_timers.h"

#include <cinttypes>
#include <cstdio>

#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"

namespace ce::soc {
namespace {

constexpr std::uint32_t kTcfg0 = 0x00;
constexpr std::uint32_t kTcfg1 = 0x04;
constexpr std::uint32_t kTcon = 0x08;
constexpr std::uint32_t kTimerRegs = 0x0C;  // TCNTB0; timer n at 0x0C + 12 n
constexpr std::uint32_t kTimer3Regs = 0x30;
constexpr std::uint32_t kTcntbMask = 0xFFFF;
constexpr std::uint32_t kTconModelled = 0x0000FFFF;
constexpr std::uint32_t kTcfg0DeadZone = 0x00FF0000;
constexpr std::uint32_t kTcfg1Modelled = 0x00000FFF;

}  // namespace

PwmTimers::PwmTimers(Soc& soc) : soc_(soc) {
  for (unsigned n = 0; n < kTimers; ++n) {
    timers_[n].event.fire = [this, n] { onEvent(n); };
    soc_.registerTimer(timers_[n].event);
  }
  reset();
}

void PwmTimers::reset() {
  tcfg0_ = 0;
  tcfg1_ = 0;
  tcon_ = 0;
  for (auto& t : timers_) {
    t.tcntb = 0;
    t.tcmpb = 0;
    t.tcmp = 0;
    t.state = State::Stopped;
    t.startCount = 0;
    t.anchor = 0;
    soc_.cancelLocked(t.event);
  }
}

bool PwmTimers::clocked() const { return soc_.clkpwr().gateOn(CLKCON_PWMTIMER); }

std::uint64_t PwmTimers::tickPs(unsigned timer) const {
  std::uint32_t prescaler = timer < 2 ? (tcfg0_ & TCFG0_PRESCALER0_MASK)
                                      : (tcfg0_ & TCFG0_PRESCALER1_MASK) >> TCFG0_PRESCALER1_SHIFT;
  std::uint32_t mux = (tcfg1_ >> (4 * timer)) & 0xF;
  std::uint64_t divider = 2u << (mux & 3);
  return (prescaler + 1) * divider * 1'000'000'000'000ull / soc_.pclkHz();
}

std::uint32_t PwmTimers::currentCount(unsigned n) {
  Timer& t = timers_[n];
  switch (t.state) {
    case State::Stopped:
      return t.startCount;
    case State::AwaitingReload:
      return 0;
    case State::Counting: {
      std::uint64_t ticks = (soc_.nowLocked() - t.anchor) * 1000 / tickPs(n);
      return ticks >= t.startCount ? 0 : t.startCount - std::uint32_t(ticks);
    }
  }
  return 0;
}

void PwmTimers::schedule(unsigned n) {
  Timer& t = timers_[n];
  if (t.state == State::Counting) {
    soc_.scheduleLocked(t.event, t.anchor + t.startCount * tickPs(n) / 1000);
  } else if (t.state == State::AwaitingReload) {
    soc_.scheduleLocked(t.event, t.anchor + tickPs(n) / 1000);
  } else {
    soc_.cancelLocked(t.event);
  }
}

void PwmTimers::onEvent(unsigned n) {
  Timer& t = timers_[n];
  if (t.state == State::Counting) {
    // The count has reached 0: interrupt now, reload (or stop) one tick later.
    soc_.intc().raise(INT_TIMER0 + n);
    soc_.listener().timerUnderflow(n);
    if (t.state != State::Counting) return;  // the listener may not, but be safe
    if (tcon_ & TCON_AUTO_RELOAD(n)) {
      t.state = State::AwaitingReload;
      t.anchor = soc_.nowLocked();
    } else {
      t.state = State::Stopped;
      t.startCount = 0;
    }
    schedule(n);
  } else if (t.state == State::AwaitingReload) {
    t.startCount = t.tcntb;
    t.tcmp = t.tcmpb;
    t.state = State::Counting;
    t.anchor = soc_.nowLocked();
    schedule(n);
  }
}

void PwmTimers::retime(unsigned n) {
  Timer& t = timers_[n];
  if (t.state == State::Counting) {
    t.startCount = currentCount(n);
    t.anchor = soc_.nowLocked();
  } else if (t.state == State::AwaitingReload) {
    t.anchor = soc_.nowLocked();
  }
  schedule(n);
}

void PwmTimers::clockGateChanged() {
  for (unsigned n = 0; n < kTimers; ++n) {
    Timer& t = timers_[n];
    if (!clocked() && t.state != State::Stopped) {
      t.startCount = currentCount(n);
      t.state = State::Stopped;
      schedule(n);
    } else if (clocked() && t.state == State::Stopped && (tcon_ & TCON_START(n)) &&
               !(tcon_ & TCON_MANUAL_UPDATE(n)) && t.startCount > 0) {
      t.state = State::Counting;
      t.anchor = soc_.nowLocked();
      schedule(n);
    }
  }
}

void PwmTimers::updateTcon(std::uint32_t value) {
  std::uint32_t old = tcon_;
  tcon_ = value;
  for (unsigned n = 0; n < kTimers; ++n) {
    Timer& t = timers_[n];
    bool start = value & TCON_START(n);
    bool manual = value & TCON_MANUAL_UPDATE(n);
    bool wasStart = old & TCON_START(n);
    bool wasManual = old & TCON_MANUAL_UPDATE(n);
    if (manual) {
      t.startCount = t.tcntb;
      t.tcmp = t.tcmpb;
      t.state = State::Stopped;
    } else if (!start && t.state != State::Stopped) {
      t.startCount = currentCount(n);
      t.state = State::Stopped;
    } else if (start && (!wasStart || wasManual) && t.state == State::Stopped) {
      if (!clocked()) {
        soc_.guestError(name(), "timer started while the PWM clock is gated off");
      } else if (((tcfg1_ >> (4 * n)) & 0xF) >= 4) {
        soc_.guestError(name(), "external timer clock (TCLK) not modelled");
      } else {
        t.state = State::Counting;
        t.anchor = soc_.nowLocked();
      }
    }
    schedule(n);
  }
}

std::uint32_t PwmTimers::read(std::uint32_t offset) {
  switch (offset) {
    case kTcfg0:
      return tcfg0_;
    case kTcfg1:
      return tcfg1_;
    case kTcon:
      return tcon_;
    default:
      break;
  }
  if (offset >= kTimerRegs && offset < kTimer3Regs) {
    unsigned n = (offset - kTimerRegs) / 12;
    switch ((offset - kTimerRegs) % 12) {
      case 0:
        return timers_[n].tcntb;
      case 4:
        return timers_[n].tcmpb;
      case 8:
        return currentCount(n);
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "read of unmodelled register 0x%02" PRIx32 " (timers 3-4)", offset);
  soc_.guestError(name(), text);
  return 0;
}

void PwmTimers::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kTcfg0:
      if (value & kTcfg0DeadZone) soc_.guestError(name(), "dead zone length not modelled");
      tcfg0_ = value & 0x00FFFFFF;
      for (unsigned n = 0; n < kTimers; ++n) retime(n);
      return;
    case kTcfg1:
      if (value & ~kTcfg1Modelled) soc_.guestError(name(), "TCFG1: timers 3-4 and DMA mode not modelled");
      tcfg1_ = value & 0x00FFFFFF;
      for (unsigned n = 0; n < kTimers; ++n) retime(n);
      return;
    case kTcon:
      if (value & ~kTconModelled) soc_.guestError(name(), "TCON: timers 3-4 not modelled");
      if (value & TCON_DEAD_ZONE) soc_.guestError(name(), "TCON: dead zone not modelled");
      updateTcon(value & 0x007FFFFF);
      return;
    default:
      break;
  }
  if (offset >= kTimerRegs && offset < kTimer3Regs) {
    unsigned n = (offset - kTimerRegs) / 12;
    switch ((offset - kTimerRegs) % 12) {
      case 0:
        timers_[n].tcntb = value & kTcntbMask;
        return;
      case 4:
        timers_[n].tcmpb = value & kTcntbMask;
        return;
      case 8:
        soc_.guestError(name(), "write to read-only TCNTO");
        return;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "write to unmodelled register 0x%02" PRIx32 " (timers 3-4)", offset);
  soc_.guestError(name(), text);
}

}  // namespace ce::soc
