// The device's small screen: title bar, status line and clock, drawn straight
// onto the screen drawing context from whichever thread reports a state; and
// the printer state check that decides whether the print timer may print.
//
// Until the screen is drawn, the status line is kept in strStatusLine and
// every text shown is written to the debug output as "STATUS: text".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace spooler {

// Set while the front-panel menu owns the screen and the button.
extern std::atomic<int> bMenuActive;
// Set once a job has set the clock; the clock line is drawn only then.
extern std::atomic<int> bClockValid;
// The paper alarm is signalled (indicator 1 blinks every tick).
extern std::atomic<int> bPaperAlarm;

// The text last given to ShowStatusLine while the menu was not active.
// Written by several threads: read it through StatusLineText().
extern std::u16string strStatusLine;
std::u16string StatusLineText();

// Which text of a pair LANG chooses: English for 0, Russian otherwise.
const char16_t* ByLanguage(const char16_t* english, const char16_t* russian);
// "READY" / "ГОТОВ", or "LONG TESTING" / "ТЕСТ - ПРОГОН" during the long test.
const char16_t* ReadyText();
// "PRINTING" / "ИДЕТ ПЕЧАТЬ".
const char16_t* PrintingText();
const char16_t* LidOpenText();
const char16_t* PaperBreakText();
const char16_t* PaperEndText();
inline constexpr char16_t kNoPrinterText[] = u"FATAL ERROR!";

// Fonts, brushes and pens of the screen (start-up).
void CreateScreenObjects();
// Shows a state text in the status line, unless the menu is active.
void ShowStatusLine(const std::u16string& text);
// Refreshes and draws the clock line.
void DrawClockLine();
// Redraws everything; `from` names the caller (1 start-up, 2 announcement,
// 3 menu left, 4 periodic, 5 paint) and has no other effect.
void DrawMainWindow(int from);

// Reads the engine status and shows the lid, paper or ready text, with the
// alarm, when the sensors changed or `force` is set. True when the printer
// may print: a fault seen before and still there does not hold printing
// back, since the print path itself waits on an open lid or a paper break.
bool CheckPrinterState(int force);
// The alarm indicator (indicator 1) on or off.
void SignalAlarm(bool on);

// Forgets the remembered status bytes and flags (start of a test).
void ResetStatusDisplay();

}  // namespace spooler
