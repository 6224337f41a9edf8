/*
 * Counts the loaded copy's entries down in place, so replaying a tune takes another Load.
 */
#include "drivers/realtime/tune_player.h"

namespace realtime {

void TunePlayer::Load(const Tune& tune) {
  tune_ = tune;
  current_ = 0;
  playing_ = tune_[0].flag != ToneFlag::End;
}

TunePlayer::Tick TunePlayer::OnInterrupt() {
  if (!playing_) return {};
  TuneEntry& entry = tune_[current_];
  // A zero count is not decremented and lasts one interrupt, just as a count of 1 does.
  if (entry.count > 0) --entry.count;
  if (entry.count != 0) return {entry.flag == ToneFlag::Tone ? Action::Toggle : Action::Hold, 0};

  ++current_;
  if (current_ >= tune_.size() || tune_[current_].flag == ToneFlag::End) {
    playing_ = false;
    return {Action::End, 0};
  }
  return {Action::NextPeriod, tune_[current_].period};
}

}  // namespace realtime
