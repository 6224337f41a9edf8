// The device's screen, brushes, pens and stock objects.
//
// The screen is a 320 × 240 framebuffer of 32-bit pixels (0x00RRGGBB)
// shared by every process of the device: a memory-mapped file in the run
// folder ("screen.fb"), so that what one process draws the others (and the
// host's screen capture) see. GetDC(nullptr) hands out a drawing context of
// the whole screen; each context keeps its own selected objects and text
// state. Brushes and pens are solid colours; rectangles, fills, lines and
// text draw on the screen in colour and on one-bit surfaces as white (a
// light colour) or black (a dark one).
//
// Where this differs from the device's GDI: a window's context (GetDC of a
// window, BeginPaint) also draws on the whole screen, as the device's
// windows are not clipped against each other here.
#pragma once

#include <string>

#include "platform/base/ce_types.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_text.h"

namespace ce {

struct HWND__;
using HWND = HWND__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HPEN__;
using HPEN = HPEN__*;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;

// Pen styles.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_NULL = 5;

inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// A drawing context of the screen (for any window or none); ReleaseDC
// deletes it and returns 1 (0 for a handle that is no screen context).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// A stock object; deleting one does nothing. nullptr for an unknown index.
HGDIOBJ GetStockObject(int index);

HBRUSH CreateSolidBrush(COLORREF colour);
// PS_SOLID, PS_DASH (drawn solid) and PS_NULL; width 0 draws one pixel.
HPEN CreatePen(int style, int width, COLORREF colour);

// Fills the inside of the rectangle with the selected brush and outlines it
// with the selected pen; the right and bottom edges are outside the
// rectangle, as on the device.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// Fills the rectangle (right and bottom excluded) with the brush; no
// outline. Returns nonzero on success.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Moves the current position; LineTo draws to the given point with the
// selected pen (the end point excluded) and makes it current.
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC dc, int x, int y);

}  // namespace ce

namespace ce::host {

// Writes what the device's screen shows now as an RGB PNG file (host path).
// False with a reason in *error when the screen cannot be read or the file
// cannot be written. Works from any host process on the device root
// (DeviceRoot()), whether or not a program has drawn yet (an untouched
// screen is black).
bool SaveScreenPng(const std::string& path, std::string* error = nullptr);

// Installs the window manager's paint hooks (BeginPaint hands out a screen
// context) and the message-box painter. Done by the first GetDC; a program
// that paints before that may call it at start.
void InstallScreenHooks();

}  // namespace ce::host
