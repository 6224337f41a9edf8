// The front-panel button and the menu on the screen. The button is read
// through the printer's GET_STATUS (bit 0x20 of the sensor byte) every
// 100 ms; a press is long once the seconds field of the clock has moved on by
// two from the second the press began. Outside the menu a short press feeds
// three lines and a long press (or the typed word MENU) opens the menu; in
// the menu a short press is Next, a long press Choose, and holding on for
// about two more seconds leaves the menu with a form feed. An attached
// keyboard drives the same menu: Down, Up, Enter, Escape, and digits, the
// full stop and backspace for the addresses.
#pragma once

#include "platform/base/ce_types.h"

namespace spooler {

// Key codes of the menu.
inline constexpr int kMenuKeyNone = -1;
inline constexpr int kMenuKeyNext = 0;
inline constexpr int kMenuKeyChoose = 1;
inline constexpr int kMenuKeyLeave = 2;
inline constexpr int kMenuKeyPrevious = 10;
inline constexpr int kMenuKeyBack = 11;
inline constexpr int kMenuKeyText = 50;

// Thread routine: watches the button (short press feeds, long press or a
// typed MENU opens the menu) until bTerminate; returns 0.
ce::DWORD ButtonThread(void* parameter);

// Runs the menu on the calling thread until it is left. The caller has set
// bMenuActive; RunMenu clears it and redraws the main screen.
void RunMenu();

// Waits for the next key of the menu (button or keyboard) and returns its
// code; keeps the liveness file fresh meanwhile.
int ReadMenuKey();

// Looks once at the keyboard buffer: a navigation key's code (and the buffer
// emptied), kMenuKeyText after the buffer was made into the typed text, or
// kMenuKeyNone when nothing new is there.
int ReadKeyboardKey();

// Handles one key of the menu on panel.menu; `serialChanged` is set when a
// serial setting changed. Returns false when the key leaves the menu.
bool HandleMenuKey(int key, bool& serialChanged);

// Draws the menu as it stands, and the cursor arrow of `level`.
void DrawMenu();
void DrawMenuCursor(int level);

// True for a dotted IPv4 address: four decimal numbers 0–255.
bool IsAddressText(const char* text);

// Whether a press that began at second `start` is long at second `now`.
bool PressIsLong(int start, int now);

}  // namespace spooler
