// PWM timers 0-2 of the S3C2410 (see pwm_timers.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "platform/soc/register_block.h"

namespace ce::soc {

class Soc;

class PwmTimers final : public RegisterBlock {
 public:
  static constexpr unsigned kTimers = 3;

  explicit PwmTimers(Soc& soc);
  const char* name() const override { return "PWM"; }
  std::uint32_t size() const override { return 0x44; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // Called by the clock controller when the PWM clock gate changes.
  void clockGateChanged();

  // Host-side views (SoC lock held), for the mechanism and tests.
  std::uint32_t countBuffer(unsigned timer) const { return timers_[timer].tcntb; }
  std::uint32_t currentCount(unsigned timer);
  bool running(unsigned timer) const { return timers_[timer].state != State::Stopped; }
  // Length of one count of a timer in picoseconds.
  std::uint64_t tickPs(unsigned timer) const;

 private:
  enum class State { Stopped, Counting, AwaitingReload };
  struct Timer {
    std::uint32_t tcntb = 0;
    std::uint32_t tcmpb = 0;
    std::uint32_t tcmp = 0;
    State state = State::Stopped;
    std::uint32_t startCount = 0;  // count at `anchor`
    SimTime anchor = 0;
    EventTimer event;
  };

  void updateTcon(std::uint32_t value);
  void retime(unsigned timer);  // re-anchors and reschedules after a clock change
  void schedule(unsigned timer);
  void onEvent(unsigned timer);
  bool clocked() const;

  Soc& soc_;
  std::uint32_t tcfg0_ = 0;
  std::uint32_t tcfg1_ = 0;
  std::uint32_t tcon_ = 0;
  std::array<Timer, kTimers> timers_;
};

}  // namespace ce::soc
