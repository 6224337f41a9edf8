// Where the graphics system plugs into the window manager.
//
// The window manager draws nothing itself. The graphics system installs a
// paint DC source (BeginPaint hands out its DC, EndPaint gives it back) and,
// once there is a screen, a painter for message boxes, which is called from
// the box's WM_PAINT with the paint DC. Without hooks BeginPaint returns a
// null DC and message boxes are only written to the debug output.
#pragma once

#include <string>

#include "platform/window/window.h"

namespace ce::host {

using PaintDcAcquire = HDC (*)(HWND window);
using PaintDcRelease = void (*)(HWND window, HDC dc);
void SetPaintDcHooks(PaintDcAcquire acquire, PaintDcRelease release);

struct MessageBoxContent {
  std::u16string caption;
  std::u16string text;
  UINT type = MB_OK;
};
using MessageBoxPainter = void (*)(HWND box, HDC dc, const MessageBoxContent& content);
void SetMessageBoxPainter(MessageBoxPainter painter);

}  // namespace ce::host
