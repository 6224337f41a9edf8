// Keys typed on an attached keyboard: kept in a small buffer that the
// front-panel menu reads, and watched for the typed word MENU.
#pragma once

#include "platform/base/ce_types.h"
#include "spooler/base/shared_state.h"

namespace spooler {

// The buffer, its count and read mark and bMenuRequest are shared state.

// WM_KEYDOWN of the main window, with the key's virtual-key code.
void OnKeyDown(ce::BYTE virtualKey);

}  // namespace spooler
