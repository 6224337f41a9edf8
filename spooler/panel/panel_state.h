// The state of the front panel: one object `panel`. A global of the front
// panel becomes a member here, under the device's own name and initialised
// where it is declared; Reset() puts it back as the program starts (start of
// a test).
#pragma once

#include <string>

#include "spooler/base/copyable_atomic.h"
#include "spooler/panel/menu_tree.h"

namespace spooler {

struct PanelState {
  // A long press is still in progress (set by the button thread and the
  // menu's key reader when a press becomes long).
  CopyableAtomic<int> bLongPress{0};
  // The network settings were changed in the menu and are applied at the
  // next Choose.
  CopyableAtomic<int> bNetChanged{0};
  // The menu: its tree and walk state, and the address typed on the current
  // address line that is no address yet (the setting keeps its value).
  MenuTree menu;
  std::string typedAddress;
  bool addressRefused = false;
  // Button readings the menu's key reader made (its liveness count).
  unsigned nMenuReadings = 0;

  void Reset() { *this = PanelState{}; }
};

extern PanelState panel;

}  // namespace spooler
