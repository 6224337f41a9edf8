// The cutter: a blade driven round one cycle by a motor on lines D6/D7,
// with its home switch on line E0 (0 at home, 1 away).
//
// The motor runs while exactly one of D6 and D7 is high: D7 alone drives the
// full cut, D6 alone the partial cut; both high (rest) or both low brake it.
// From home the blade is off the switch after kLeaveHome of driving and back
// home, the cut made, after kCycle. A drive that stops midway leaves the
// blade where it is; the next drive continues the cycle. A jammed blade
// stops just off home and never comes back until the jam is cleared.
#pragma once

#include <functional>

#include "platform/mech/paper_roll.h"
#include "platform/soc/register_block.h"

namespace ce::soc {
class Soc;
}

namespace ce::mech {

class Cutter {
 public:
  static constexpr soc::SimTime kLeaveHome = 20'000'000;  // 20 ms
  static constexpr soc::SimTime kCycle = 300'000'000;     // 300 ms
  static constexpr soc::SimTime kJamPoint = 40'000'000;   // where a jam holds the blade

  // `onCut` is called when the blade completes a cycle; `onHome` whenever
  // the home switch changes (true = at home).
  Cutter(soc::Soc& soc, std::function<void(CutVariant)> onCut, std::function<void(bool)> onHome);
  ~Cutter();
  Cutter(const Cutter&) = delete;
  Cutter& operator=(const Cutter&) = delete;

  // Lines D6 and D7 as the SoC drives them.
  void drive(bool d6, bool d7);
  void setJam(bool jammed);

  bool atHome() const { return progressAt(now()) < kLeaveHome; }
  bool running() const { return running_; }
  bool jammed() const { return jammed_; }
  unsigned long long cycles() const { return cycles_; }

 private:
  soc::SimTime now() const;
  soc::SimTime progressAt(soc::SimTime t) const;
  void settle();      // folds driving time into progress_
  void reschedule();  // next leave-home or cut-complete event
  void onEvent();

  soc::Soc& soc_;
  std::function<void(CutVariant)> onCut_;
  std::function<void(bool)> onHome_;
  bool running_ = false;
  bool jammed_ = false;
  CutVariant variant_ = CutVariant::Full;
  soc::SimTime progress_ = 0;  // into the cycle, when the drive last changed
  soc::SimTime since_ = 0;     // simulated time of that change
  bool home_ = true;
  unsigned long long cycles_ = 0;
  soc::EventTimer event_;
};

}  // namespace ce::mech
