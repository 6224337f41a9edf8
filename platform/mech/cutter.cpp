/*
 * Works out the blade's position from simulated time instead of ticking: progress is stored up to
 * a known moment and extrapolated while the motor runs. Every input change first settles that
 * progress under the old state, then alters the state and schedules the next event. The event
 * handler settles too, then reports a finished cut before the home switch change that goes with
 * it.
 */
#include "platform/mech/cutter.h"

#include <algorithm>

#include "platform/soc/soc.h"

namespace ce::mech {

Cutter::Cutter(soc::Soc& soc, std::function<void(CutVariant)> onCut, std::function<void(bool)> onHome)
    : soc_(soc), onCut_(std::move(onCut)), onHome_(std::move(onHome)) {
  event_.fire = [this] { onEvent(); };
  soc_.registerTimer(event_);
}

Cutter::~Cutter() { soc_.unregisterTimer(event_); }

soc::SimTime Cutter::now() const { return soc_.nowLocked(); }

soc::SimTime Cutter::progressAt(soc::SimTime t) const {
  if (!running_) return progress_;
  soc::SimTime p = progress_ + (t - since_);
  // A jam lets the blade run on to 40 ms into the cycle, but one already at 100 ms is held there,
  // not pulled back.
  return jammed_ ? std::min(p, std::max(progress_, kJamPoint)) : std::min(p, kCycle);
}

void Cutter::settle() {
  progress_ = progressAt(now());
  since_ = now();
}

void Cutter::reschedule() {
  soc_.cancelLocked(event_);
  if (!running_) return;
  if (progress_ < kLeaveHome)
    soc_.scheduleLocked(event_, now() + (kLeaveHome - progress_));
  else if (!jammed_)
    soc_.scheduleLocked(event_, now() + (kCycle - progress_));
}

void Cutter::onEvent() {
  settle();
  if (progress_ >= kCycle) {
    progress_ = 0;
    ++cycles_;
    onCut_(variant_);
  }
  bool home = progress_ < kLeaveHome;
  if (home != home_) {
    home_ = home;
    onHome_(home);
  }
  reschedule();
}

void Cutter::drive(bool d6, bool d7) {
  settle();
  running_ = d6 != d7;
  if (running_) variant_ = d7 ? CutVariant::Full : CutVariant::Partial;
  reschedule();
}

void Cutter::setJam(bool jammed) {
  settle();
  jammed_ = jammed;
  reschedule();
}

}  // namespace ce::mech
