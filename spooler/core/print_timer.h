// The one-second print timer on the main thread: prints the spooled jobs and
// runs the periodic housekeeping (liveness file, clock line, printer state,
// logo folder watch).
#pragma once

#include "platform/base/ce_types.h"
#include "platform/window/window.h"

namespace spooler {

// Timer routine; each call sets the next one-shot itself, so that a long
// print never lets ticks pile up.
void PrintTimerProc(ce::HWND window, ce::UINT message, ce::UINT_PTR timerId, ce::DWORD tickCount);

}  // namespace spooler
