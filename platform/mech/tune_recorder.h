// Listens to the buzzer line D0 and writes down the notes played: a run of
// regular toggles is one note (its frequency from the toggle interval, its
// length from the first to the last toggle plus one interval); a pause or a
// change of interval ends it. Keeps the latest kKeep notes.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/soc/register_block.h"

namespace ce::mech {

struct Note {
  soc::SimTime start = 0;
  soc::SimTime duration = 0;
  double frequencyHz = 0;
};

class TuneRecorder {
 public:
  static constexpr std::size_t kKeep = 256;

  void toggle(soc::SimTime at);
  // The notes so far, the one still sounding included once it has gone
  // quiet for a few intervals before `now`.
  std::vector<Note> notes(soc::SimTime now);
  std::uint64_t notesPlayed(soc::SimTime now);
  bool sounding(soc::SimTime now) const;

 private:
  void closeNote();
  void closeIfQuiet(soc::SimTime now);

  std::deque<Note> notes_;
  std::uint64_t played_ = 0;
  bool open_ = false;
  soc::SimTime first_ = 0, last_ = 0, interval_ = 0;
};

}  // namespace ce::mech
