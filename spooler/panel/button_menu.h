// The front-panel button and the menu on the screen.
#pragma once

#include "platform/base/ce_types.h"

namespace spooler {

// Thread routine: watches the button (short press feeds, long press or a
// typed MENU opens the menu) until bTerminate; returns 0.
ce::DWORD ButtonThread(void* parameter);

}  // namespace spooler
