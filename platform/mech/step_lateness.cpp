/*
 * Judges a motor step when the next one arrives: step() closes the open record, counts it as late
 * or adds its delay, then opens a new one, which transferStarted() completes with the first
 * transfer it sees.
 */
#include "platform/mech/step_lateness.h"

#include <algorithm>

namespace ce::mech {

void StepLateness::step(soc::SimTime at) {
  if (open_) {
    current_.nextStepAt = at;
    ++stats_.judged;
    if (current_.late()) {
      ++stats_.late;
    } else {
      soc::SimTime delay = current_.transferAt - current_.stepAt;
      stats_.maxDelay = std::max(stats_.maxDelay, delay);
      stats_.totalDelay += delay;
    }
    recent_.push_back(current_);
    if (recent_.size() > kKeep) recent_.pop_front();
  }
  ++stats_.steps;
  open_ = true;
  current_ = StepRecord{at, soc::kNever, 0};
}

void StepLateness::transferStarted(soc::SimTime at) {
  if (open_ && current_.transferAt == soc::kNever) current_.transferAt = at;
}

// Without this, the first step after a pause would judge the step before it.
void StepLateness::motorStopped() { open_ = false; }

StepStats StepLateness::stats() const {
  StepStats s = stats_;
  s.recent.assign(recent_.begin(), recent_.end());
  return s;
}

}  // namespace ce::mech
