#include "spooler/panel/panel_state.h"

namespace spooler {

PanelState panel;

}  // namespace spooler
