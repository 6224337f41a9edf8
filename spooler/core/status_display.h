// The device's small screen: title bar, status line and clock, drawn straight
// onto the screen drawing context from whichever thread reports a state.
#pragma once

#include <atomic>
#include <string>

namespace spooler {

// Set while the front-panel menu owns the screen and the button.
extern std::atomic<int> bMenuActive;

// The text last given to ShowStatusLine while the menu was not active.
extern std::u16string strStatusLine;

// Fonts, brushes and pens of the screen (start-up).
void CreateScreenObjects();
// Shows a state text in the status line, unless the menu is active.
void ShowStatusLine(const std::u16string& text);
// Refreshes and draws the clock line.
void DrawClockLine();
// Redraws everything; `from` names the caller (1 start-up, 2 announcement,
// 3 menu left, 4 periodic, 5 paint) and has no other effect.
void DrawMainWindow(int from);
// True when the printer is ready to print.
bool CheckPrinterState(int force);

}  // namespace spooler
