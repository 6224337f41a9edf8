// Per-step timing of the paper motor against the head transfers, for the
// engine benchmark: for each motor step, when it happened and when the
// following head transfer (DMA channel 1 turned on) started. A step is late
// when the next step came before that transfer started. The last step before
// the motor stops has no following line and is not judged.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/soc/register_block.h"

namespace ce::mech {

struct StepRecord {
  soc::SimTime stepAt = 0;
  soc::SimTime transferAt = soc::kNever;  // kNever: no transfer before the next step
  soc::SimTime nextStepAt = 0;
  bool late() const { return transferAt == soc::kNever || transferAt >= nextStepAt; }
};

struct StepStats {
  std::uint64_t steps = 0;   // motor steps taken
  std::uint64_t judged = 0;  // steps followed by another step
  std::uint64_t late = 0;
  soc::SimTime maxDelay = 0;  // step → transfer start, over judged steps in time
  soc::SimTime totalDelay = 0;
  std::vector<StepRecord> recent;  // the latest judged steps, oldest first
};

class StepLateness {
 public:
  static constexpr std::size_t kKeep = 4096;

  void step(soc::SimTime at);
  void transferStarted(soc::SimTime at);
  void motorStopped();
  StepStats stats() const;
  void clear() { *this = StepLateness(); }

 private:
  StepStats stats_;
  std::deque<StepRecord> recent_;
  bool open_ = false;
  StepRecord current_;
};

}  // namespace ce::mech
