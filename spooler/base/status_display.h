// The device's small screen: title bar, status line and clock, drawn straight
// onto the screen drawing context hScreenDC from whichever thread reports a
// state; and the printer state check that decides whether the print timer may
// print.
//
// Besides being drawn, the status line is kept in strStatusLine and every
// text shown is written to the debug output as "STATUS: text".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/gdi/gdi_screen.h"
#include "spooler/base/shared_state.h"

namespace spooler {

// Colours of the status screen.
inline constexpr ce::COLORREF kBackgroundColour = ce::RGB(208, 208, 208);
inline constexpr ce::COLORREF kOutlineColour = ce::RGB(0, 0, 204);   // the title bar's outline
inline constexpr ce::COLORREF kTextColour = ce::RGB(255, 255, 255);  // title and status texts
inline constexpr ce::COLORREF kClockColour = ce::RGB(0, 0, 0);

// The screen objects, the flags and the status line are shared state
// (shared_state.h).

// Where the status line and the title are drawn.
inline constexpr int kStatusLineX = 8;
inline constexpr int kStatusLineY = 28;
inline constexpr int kTitleX = 6;
inline constexpr int kTitleY = 2;
inline constexpr int kTitleBarHeight = 18;

// The text last given to ShowStatusLine while the menu was not active.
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

// Fonts, brushes and pens of the screen (start-up, after hScreenDC is
// taken). Called again, it replaces the objects it made before.
void CreateScreenObjects();
// Draws the text at (x, y) in the font and colours, the text's cell filled
// with the background colour; no clipping.
void DrawScreenText(const std::u16string& text, int x, int y, ce::HFONT font, ce::COLORREF textColour,
                    ce::COLORREF backColour);
// Draws the rectangle filled with the brush and outlined with the pen
// selected into hScreenDC (right and bottom edges outside).
void FillScreenRect(int left, int top, int right, int bottom, ce::HBRUSH brush);
// Fills the rectangle with the background, outline included.
void ClearScreen(int left, int top, int right, int bottom);
// Shows a state text in the status line, unless the menu is active. The
// text is followed by 26 blanks, so that it wipes a longer one before it.
void ShowStatusLine(const std::u16string& text);
// Reads the clock and, once a job has set it (bClockValid), draws
// "HH:MM:SS" in the bottom-right corner.
void DrawClockLine();
// "PLOVEN-600.    Ver.1.50" / "ПЛОВЕН-600.    Вер.1.50" by LANG.
std::u16string TitleText();
// Redraws everything, unless the menu owns the screen; `from` names the
// caller (1 start-up, 2 announcement, 3 menu left, 4 periodic, 5 paint) and
// has no other effect.
void DrawMainWindow(int from);

// Reads the engine status and shows the lid, paper or ready text, with the
// alarm, when the sensors changed or `force` is set. True when the printer
// may print: a fault seen before and still there does not hold printing
// back, since the print path itself waits on an open lid or a paper break.
bool CheckPrinterState(int force);
// The alarm indicator (indicator 1) on or off.
void SignalAlarm(bool on);

}  // namespace spooler
