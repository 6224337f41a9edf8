// The state of the front panel: one object `panel`, empty so far. A global of
// the front panel becomes a member here, under the device's own name and
// initialised where it is declared; Reset() puts it back as the program starts
// (start of a test).
#pragma once

namespace spooler {

struct PanelState {
  void Reset() { *this = PanelState{}; }
};

extern PanelState panel;

}  // namespace spooler
