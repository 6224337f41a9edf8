/*
 * Draws the status screen straight onto the shared screen context and turns the engine's status
 * bytes into a status text, a sound and the alarm. CreateScreenObjects has to run once hScreenDC
 * is set, since the fonts are measured on it. DrawMainWindow clears the screen and draws the title
 * bar, then lets CheckPrinterState bring back the status line and DrawClockLine the clock.
 * screenLock keeps drawing steps whole, while statusLineLock covers only the kept text. The status
 * line, the clock and the main window test bMenuActive themselves; the basic drawing functions
 * below them do not.
 */
#include "spooler/base/status_display.h"

#include <cstdio>
#include <mutex>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"

namespace spooler {

namespace {

// Guards strStatusLine, which one thread may copy while another assigns it. It is released before
// any drawing starts, so a reader does not wait for the screen.
std::mutex statusLineLock;

// One drawing step on hScreenDC selects objects and colours and then draws;
// a step of another thread in between would draw in the wrong font or
// colour. The lock keeps each step whole; texts of several threads may
// still follow each other in any order, and the last one stays.
std::recursive_mutex screenLock;

constexpr int kStatusBlanks = 26;

// Takes the handle by reference to null it: a second call then does nothing, and drawing code that
// tests the handle skips the object.
template <typename Handle>
void DeleteScreenObject(Handle& handle) {
  if (handle != nullptr) ce::DeleteObject(handle);
  handle = nullptr;
}

ce::HFONT CreateTahoma(const ce::TEXTMETRICW& system, ce::LONG height) {
  ce::LOGFONTW font{};
  font.lfHeight = height;
  font.lfWeight = system.tmWeight;
  font.lfItalic = system.tmItalic;
  font.lfUnderline = system.tmUnderlined;
  font.lfStrikeOut = system.tmStruckOut;
  font.lfCharSet = system.tmCharSet;
  // Keeps the family in the high four bits and replaces the low four, whose meaning differs
  // between TEXTMETRICW and LOGFONTW: 0x27 becomes 0x21.
  font.lfPitchAndFamily = static_cast<ce::BYTE>((system.tmPitchAndFamily & 0xF0) | 1);
  const std::u16string face = u"Tahoma";
  // copy() writes no NUL; the zeroed structure already holds one after the six letters.
  face.copy(font.lfFaceName, face.size());
  return ce::CreateFontIndirectW(&font);
}

// Bytes 1, 2 and 3 of the last engine status seen; 0xFF at first, so that
// the first check evaluates the sensors.

}  // namespace

std::u16string StatusLineText() {
  std::lock_guard<std::mutex> guard(statusLineLock);
  return shared.strStatusLine;
}

const char16_t* ByLanguage(const char16_t* english, const char16_t* russian) {
  return Settings.lang == 0 ? english : russian;
}

const char16_t* ReadyText() {
  return shared.bLongTest ? ByLanguage(u"LONG TESTING", u"ТЕСТ - ПРОГОН") : ByLanguage(u"READY", u"ГОТОВ");
}
const char16_t* PrintingText() { return ByLanguage(u"PRINTING", u"ИДЕТ ПЕЧАТЬ"); }
const char16_t* LidOpenText() { return ByLanguage(u"LID IS OPENED !", u"ОТКРЫТА КРЫШКА !"); }
const char16_t* PaperBreakText() { return ByLanguage(u"BREAK OF PAPER !", u"ОБРЫВ БУМАГИ !"); }
const char16_t* PaperEndText() { return ByLanguage(u"END OF PAPER !", u"КОНЕЦ БУМАГИ !"); }

void CreateScreenObjects() {
  // Held for the whole replacement, so that a drawing step of another thread runs before or after
  // it, not between deletion and creation.
  std::lock_guard<std::recursive_mutex> guard(screenLock);
  for (ce::HFONT* font : {&shared.hStatusFont, &shared.hTitleFont}) DeleteScreenObject(*font);
  for (ce::HBRUSH* brush : {&shared.hBackgroundBrush, &shared.hTextBrush, &shared.hBlackBrush})
    DeleteScreenObject(*brush);
  for (ce::HPEN* pen : {&shared.hBackgroundPen, &shared.hOutlinePen, &shared.hTextPen, &shared.hBlackPen})
    DeleteScreenObject(*pen);

  shared.hBackgroundBrush = ce::CreateSolidBrush(kBackgroundColour);
  shared.hBackgroundPen = ce::CreatePen(ce::PS_SOLID, 1, kBackgroundColour);
  shared.hOutlinePen = ce::CreatePen(ce::PS_SOLID, 1, kOutlineColour);
  shared.hTextBrush = ce::CreateSolidBrush(kTextColour);
  shared.hTextPen = ce::CreatePen(ce::PS_SOLID, 1, kTextColour);
  shared.hBlackBrush = ce::CreateSolidBrush(kClockColour);
  shared.hBlackPen = ce::CreatePen(ce::PS_SOLID, 1, kClockColour);

  // The fonts follow the screen's system font.
  if (shared.hScreenDC == nullptr) return;
  // GetTextMetricsW measures the selected font, so the system font is selected for the reading and
  // the former one put back below. If the reading fails, both fonts stay null and texts appear in
  // whatever font is selected.
  ce::HGDIOBJ previous = ce::SelectObject(shared.hScreenDC, ce::GetStockObject(ce::SYSTEM_FONT));
  ce::TEXTMETRICW system{};
  if (ce::GetTextMetricsW(shared.hScreenDC, &system)) {
    shared.hStatusFont = CreateTahoma(system, -system.tmHeight);
    // The heights are negative, so adding 5 makes the font smaller: a system font height of 13
    // gives -13 for the status font and -8 here.
    shared.hTitleFont = CreateTahoma(system, -system.tmHeight + 5);
  }
  if (previous != nullptr) ce::SelectObject(shared.hScreenDC, previous);
}

void DrawScreenText(const std::u16string& text, int x, int y, ce::HFONT font, ce::COLORREF textColour,
                    ce::COLORREF backColour) {
  if (shared.hScreenDC == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(screenLock);
  // The font and colours stay selected afterwards; the next step has to set what it needs itself.
  if (font != nullptr) ce::SelectObject(shared.hScreenDC, font);
  ce::SetTextColor(shared.hScreenDC, textColour);
  ce::SetBkColor(shared.hScreenDC, backColour);
  ce::ExtTextOutW(shared.hScreenDC, x, y, 0, nullptr, text.c_str(), static_cast<ce::UINT>(text.size()),
                  nullptr);
}

void FillScreenRect(int left, int top, int right, int bottom, ce::HBRUSH brush) {
  if (shared.hScreenDC == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(screenLock);
  // Only the brush is selected here. The outline takes the pen selected last, so a caller that
  // chooses one must hold screenLock from that choice until this call returns, as ClearScreen and
  // DrawMainWindow do.
  if (brush != nullptr) ce::SelectObject(shared.hScreenDC, brush);
  ce::Rectangle(shared.hScreenDC, left, top, right, bottom);
}

void ClearScreen(int left, int top, int right, int bottom) {
  if (shared.hScreenDC == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(screenLock);
  // Without this the title bar's pen, left selected by the last DrawMainWindow, would frame the
  // cleared area. FillScreenRect takes screenLock again, which is why that mutex is recursive.
  if (shared.hBackgroundPen != nullptr) ce::SelectObject(shared.hScreenDC, shared.hBackgroundPen);
  FillScreenRect(left, top, right, bottom, shared.hBackgroundBrush);
}

void ShowStatusLine(const std::u16string& text) {
  // A text reported while the menu is active is dropped, neither kept nor logged. After the menu,
  // DrawMainWindow gets a fresh one from the state check.
  if (shared.bMenuActive) return;
  {
    std::lock_guard<std::mutex> guard(statusLineLock);
    shared.strStatusLine = text;
  }
  // Keeping and logging come before the drawing, so both happen without a screen context too.
  ce::NKDbgPrintfW(u"STATUS: %s\r\n", text.c_str());
  DrawScreenText(text + std::u16string(kStatusBlanks, u' '), kStatusLineX, kStatusLineY, shared.hStatusFont,
                 kTextColour, kBackgroundColour);
}

void DrawClockLine() {
  // The shared current time is also written by every log line: format from
  // a copy of this reading.
  ce::SYSTEMTIME now{};
  ce::GetSystemTime(&now);
  // Stored before the tests below, so the shared time is renewed even when no clock is drawn.
  shared.stCurrentTime = now;
  if (!shared.bClockValid || shared.bMenuActive) return;
  char clock[24];
  std::snprintf(clock, sizeof clock, "%.2u:%.2u:%.2u", unsigned{now.wHour}, unsigned{now.wMinute},
                unsigned{now.wSecond});
  const std::u16string text(clock, clock + std::char_traits<char>::length(clock));
  // On a screen of 320 × 240 the text starts at (282, 230).
  DrawScreenText(text, shared.nScreenWidth - 38, shared.nScreenHeight - 10, shared.hTitleFont, kClockColour,
                 kBackgroundColour);
}

std::u16string TitleText() {
  char version[16];
  // The version is held in hundredths: 150 splits into 1 and 50 and gives "1.50", and the
  // two-digit padding turns 105 into "1.05".
  std::snprintf(version, sizeof version, "%u.%.2u", unsigned(nVersion / 100), unsigned(nVersion % 100));
  return std::u16string(ByLanguage(u"PLOVEN-600.    Ver.", u"ПЛОВЕН-600.    Вер.")) +
         std::u16string(version, version + std::char_traits<char>::length(version));
}

void DrawMainWindow(int from) {
  static_cast<void>(from);
  // The menu draws its own screen and redraws this one when it is left.
  if (shared.bMenuActive) return;
  if (shared.hScreenDC != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(screenLock);
    ClearScreen(0, 0, shared.nScreenWidth, shared.nScreenHeight);
    ce::Sleep(1);
    // ClearScreen left the background pen selected, and FillScreenRect draws the outline with the
    // current pen.
    if (shared.hOutlinePen != nullptr) ce::SelectObject(shared.hScreenDC, shared.hOutlinePen);
    FillScreenRect(0, 0, shared.nScreenWidth, kTitleBarHeight, shared.hBackgroundBrush);
    DrawScreenText(TitleText(), kTitleX, kTitleY, shared.hTitleFont, kTextColour, kBackgroundColour);
  }
  // The clearing wiped the status line. Force makes the check write it again although the sensors
  // have not changed; a standing lid or paper break fault sounds again as well.
  CheckPrinterState(1);
  DrawClockLine();
}

void SignalAlarm(bool on) {
  if (on) {
    SendIndicators(1, 1);
  } else {
    SendIndicators(2, 1);
  }
}

// Reacts to changes of status byte 2. An open lid outranks a paper break, which outranks the near
// end of the paper. A new paper break returns false on the first check and, with the byte
// unchanged and no force, true on the next.
bool CheckPrinterState(int force) {
  if (!shared.dcPrinter->IsOpen()) {
    // While start announcements are still to be made, a printer that is not open is passed over
    // without a text.
    if (shared.nAnnounceCount == 0) ShowStatusLine(kNoPrinterText);
    return false;
  }
  if (shared.bMenuActive) return false;

  const EngineStatus status = ReadEngineStatus();
  if (status[1] != shared.lastStatus1) shared.lastStatus1 = status[1];
  if (status[2] == shared.lastStatus2 && force == 0) {
    if (status[3] != shared.lastStatus3) shared.lastStatus3 = status[3];
    return true;
  }

  const std::uint8_t sensors = status[2];
  bool ready = false;
  if (!(sensors & pagedrv::STATUS_LID_CLOSED)) {
    SendSound(2);
    ShowStatusLine(LidOpenText());
    SignalAlarm(true);
    // Clearing the flag makes a paper fault found once the lid is closed signal the alarm anew.
    shared.bPaperAlarm = 0;
  } else if (sensors & pagedrv::STATUS_PAPER_BREAK) {
    SendSound(2);
    ShowStatusLine(PaperBreakText());
    // The flag stops a second alarm command when the near end turns into a break; the sound and
    // the text are not held back.
    if (!shared.bPaperAlarm) {
      SignalAlarm(true);
      shared.bPaperAlarm = 1;
    }
  } else if ((sensors & pagedrv::STATUS_PAPER_NEAR_END) && Settings.endPaperSensor != 0) {
    // With endPaperSensor at 0 the same sensor byte falls through to the ready branch.
    ShowStatusLine(PaperEndText());
    if (!shared.bPaperAlarm) {
      SignalAlarm(true);
      shared.bPaperAlarm = 1;
    }
  } else {
    ShowStatusLine(ReadyText());
    SignalAlarm(false);
    shared.bPaperAlarm = 0;
    ready = true;
  }
  // The early returns above leave this byte alone, so a change that happens while the menu is
  // active still counts as one at the first check afterwards.
  shared.lastStatus2 = sensors;
  if (status[3] != shared.lastStatus3) shared.lastStatus3 = status[3];
  return ready;
}

}  // namespace spooler
