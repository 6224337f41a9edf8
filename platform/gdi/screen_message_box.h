// How a message box looks on the screen: a white panel with a blue caption
// bar in the middle of the screen, the text broken into lines that fit, and
// the keys that answer it. The window manager calls it from the box's
// WM_PAINT (installed by InstallScreenHooks).
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/window/window_hooks.h"

namespace ce::gdi {

void PaintMessageBox(HWND box, HDC dc, const host::MessageBoxContent& content);

}  // namespace ce::gdi
