// The buzzer's tune player: walks the entries of a tune, one timer-2
// interrupt at a time.
//
// A tone entry toggles the buzzer line on every interrupt but the last of the
// entry, so a tone of period p and count c is a square wave of two timer
// periods per cycle for c periods; a rest leaves the line alone. The caller
// applies the returned action to timer 2 and line D0.
#pragma once

#include <cstdint>

#include "drivers/realtime/engine_tables.h"

namespace realtime {

class TunePlayer {
 public:
  enum class Action : std::uint8_t {
    Toggle,      // invert D0
    Hold,        // leave D0
    NextPeriod,  // the next entry begins: load `period` into TCNTB2
    End,         // the tune is over: D0 high, timer 2 stopped
    Idle,        // an interrupt with no tune playing
  };
  struct Tick {
    Action action = Action::Idle;
    std::uint32_t period = 0;
  };

  // Copies the tune and starts at its first entry.
  void Load(const Tune& tune);
  Tick OnInterrupt();
  void Stop() { playing_ = false; }

  bool Playing() const { return playing_; }
  std::uint32_t FirstPeriod() const { return tune_[0].period; }
  std::size_t CurrentEntry() const { return current_; }

 private:
  Tune tune_{};
  std::size_t current_ = 0;
  bool playing_ = false;
};

}  // namespace realtime
