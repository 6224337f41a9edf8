#include "platform/mech/tune_recorder.h"

namespace ce::mech {
namespace {

// Tones of a tune differ by a tenth or more; the toggles of one tone come at
// exact timer periods.
bool sameInterval(soc::SimTime a, soc::SimTime b) { return (a > b ? a - b : b - a) * 32 <= b; }

}  // namespace

void TuneRecorder::closeNote() {
  if (!open_) return;
  open_ = false;
  if (interval_ == 0) return;  // a single edge is no note
  notes_.push_back({first_, last_ - first_ + interval_, 1e9 / double(2 * interval_)});
  if (notes_.size() > kKeep) notes_.pop_front();
  ++played_;
}

void TuneRecorder::closeIfQuiet(soc::SimTime now) {
  if (open_ && interval_ != 0 && now - last_ > 3 * interval_) closeNote();
}

void TuneRecorder::toggle(soc::SimTime at) {
  closeIfQuiet(at);
  if (!open_) {
    open_ = true;
    first_ = last_ = at;
    interval_ = 0;
    return;
  }
  soc::SimTime gap = at - last_;
  if (interval_ == 0) {
    interval_ = gap;
  } else if (!sameInterval(gap, interval_)) {
    closeNote();
    open_ = true;
    first_ = at;
    interval_ = 0;
  }
  last_ = at;
}

std::vector<Note> TuneRecorder::notes(soc::SimTime now) {
  closeIfQuiet(now);
  return {notes_.begin(), notes_.end()};
}

std::uint64_t TuneRecorder::notesPlayed(soc::SimTime now) {
  closeIfQuiet(now);
  return played_;
}

bool TuneRecorder::sounding(soc::SimTime now) const {
  return open_ && interval_ != 0 && now - last_ <= 3 * interval_;
}

}  // namespace ce::mech
