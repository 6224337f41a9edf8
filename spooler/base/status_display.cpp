#include "spooler/base/status_display.h"

#include <cstdio>
#include <mutex>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"

namespace spooler {

std::atomic<int> bMenuActive{0};
std::atomic<int> bClockValid{0};
std::atomic<int> bPaperAlarm{0};
std::u16string strStatusLine;

ce::HFONT hStatusFont = nullptr;
ce::HFONT hTitleFont = nullptr;
ce::HBRUSH hBackgroundBrush = nullptr;
ce::HPEN hBackgroundPen = nullptr;
ce::HPEN hOutlinePen = nullptr;
ce::HBRUSH hTextBrush = nullptr;
ce::HPEN hTextPen = nullptr;
ce::HBRUSH hBlackBrush = nullptr;
ce::HPEN hBlackPen = nullptr;

namespace {

std::mutex statusLineLock;

// One drawing step on hScreenDC selects objects and colours and then draws;
// a step of another thread in between would draw in the wrong font or
// colour. The lock keeps each step whole; texts of several threads may
// still follow each other in any order, and the last one stays.
std::recursive_mutex screenLock;

constexpr int kStatusBlanks = 26;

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
  font.lfPitchAndFamily = static_cast<ce::BYTE>((system.tmPitchAndFamily & 0xF0) | 1);
  const std::u16string face = u"Tahoma";
  face.copy(font.lfFaceName, face.size());
  return ce::CreateFontIndirectW(&font);
}

// Bytes 1, 2 and 3 of the last engine status seen; 0xFF at first, so that
// the first check evaluates the sensors.
int lastStatus1 = 0xFF;
int lastStatus2 = 0xFF;
int lastStatus3 = 0xFF;

}  // namespace

std::u16string StatusLineText() {
  std::lock_guard<std::mutex> guard(statusLineLock);
  return strStatusLine;
}

const char16_t* ByLanguage(const char16_t* english, const char16_t* russian) {
  return Settings.lang == 0 ? english : russian;
}

const char16_t* ReadyText() {
  return bLongTest ? ByLanguage(u"LONG TESTING", u"ТЕСТ - ПРОГОН") : ByLanguage(u"READY", u"ГОТОВ");
}
const char16_t* PrintingText() { return ByLanguage(u"PRINTING", u"ИДЕТ ПЕЧАТЬ"); }
const char16_t* LidOpenText() { return ByLanguage(u"LID IS OPENED !", u"ОТКРЫТА КРЫШКА !"); }
const char16_t* PaperBreakText() { return ByLanguage(u"BREAK OF PAPER !", u"ОБРЫВ БУМАГИ !"); }
const char16_t* PaperEndText() { return ByLanguage(u"END OF PAPER !", u"КОНЕЦ БУМАГИ !"); }

void CreateScreenObjects() {
  std::lock_guard<std::recursive_mutex> guard(screenLock);
  for (ce::HFONT* font : {&hStatusFont, &hTitleFont}) DeleteScreenObject(*font);
  for (ce::HBRUSH* brush : {&hBackgroundBrush, &hTextBrush, &hBlackBrush}) DeleteScreenObject(*brush);
  for (ce::HPEN* pen : {&hBackgroundPen, &hOutlinePen, &hTextPen, &hBlackPen}) DeleteScreenObject(*pen);

  hBackgroundBrush = ce::CreateSolidBrush(kBackgroundColour);
  hBackgroundPen = ce::CreatePen(ce::PS_SOLID, 1, kBackgroundColour);
  hOutlinePen = ce::CreatePen(ce::PS_SOLID, 1, kOutlineColour);
  hTextBrush = ce::CreateSolidBrush(kTextColour);
  hTextPen = ce::CreatePen(ce::PS_SOLID, 1, kTextColour);
  hBlackBrush = ce::CreateSolidBrush(kClockColour);
  hBlackPen = ce::CreatePen(ce::PS_SOLID, 1, kClockColour);

  // The fonts follow the screen's system font.
  if (hScreenDC == nullptr) return;
  ce::HGDIOBJ previous = ce::SelectObject(hScreenDC, ce::GetStockObject(ce::SYSTEM_FONT));
  ce::TEXTMETRICW system{};
  if (ce::GetTextMetricsW(hScreenDC, &system)) {
    hStatusFont = CreateTahoma(system, -system.tmHeight);
    hTitleFont = CreateTahoma(system, -system.tmHeight + 5);
  }
  if (previous != nullptr) ce::SelectObject(hScreenDC, previous);
}

void DrawScreenText(const std::u16string& text, int x, int y, ce::HFONT font, ce::COLORREF textColour,
                    ce::COLORREF backColour) {
  if (hScreenDC == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(screenLock);
  if (font != nullptr) ce::SelectObject(hScreenDC, font);
  ce::SetTextColor(hScreenDC, textColour);
  ce::SetBkColor(hScreenDC, backColour);
  ce::ExtTextOutW(hScreenDC, x, y, 0, nullptr, text.c_str(), static_cast<ce::UINT>(text.size()), nullptr);
}

void FillScreenRect(int left, int top, int right, int bottom, ce::HBRUSH brush) {
  if (hScreenDC == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(screenLock);
  if (brush != nullptr) ce::SelectObject(hScreenDC, brush);
  ce::Rectangle(hScreenDC, left, top, right, bottom);
}

void ClearScreen(int left, int top, int right, int bottom) {
  if (hScreenDC == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(screenLock);
  if (hBackgroundPen != nullptr) ce::SelectObject(hScreenDC, hBackgroundPen);
  FillScreenRect(left, top, right, bottom, hBackgroundBrush);
}

void ShowStatusLine(const std::u16string& text) {
  if (bMenuActive) return;
  {
    std::lock_guard<std::mutex> guard(statusLineLock);
    strStatusLine = text;
  }
  ce::NKDbgPrintfW(u"STATUS: %s\r\n", text.c_str());
  DrawScreenText(text + std::u16string(kStatusBlanks, u' '), kStatusLineX, kStatusLineY, hStatusFont,
                 kTextColour, kBackgroundColour);
}

void DrawClockLine() {
  // The shared current time is also written by every log line: format from
  // a copy of this reading.
  ce::SYSTEMTIME now{};
  ce::GetSystemTime(&now);
  stCurrentTime = now;
  if (!bClockValid || bMenuActive) return;
  char clock[24];
  std::snprintf(clock, sizeof clock, "%.2u:%.2u:%.2u", unsigned{now.wHour}, unsigned{now.wMinute},
                unsigned{now.wSecond});
  const std::u16string text(clock, clock + std::char_traits<char>::length(clock));
  DrawScreenText(text, nScreenWidth - 38, nScreenHeight - 10, hTitleFont, kClockColour, kBackgroundColour);
}

std::u16string TitleText() {
  char version[16];
  std::snprintf(version, sizeof version, "%u.%.2u", unsigned(nVersion / 100), unsigned(nVersion % 100));
  return std::u16string(ByLanguage(u"PLOVEN-600.    Ver.", u"ПЛОВЕН-600.    Вер.")) +
         std::u16string(version, version + std::char_traits<char>::length(version));
}

void DrawMainWindow(int from) {
  static_cast<void>(from);
  // The menu draws its own screen and redraws this one when it is left.
  if (bMenuActive) return;
  if (hScreenDC != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(screenLock);
    ClearScreen(0, 0, nScreenWidth, nScreenHeight);
    ce::Sleep(1);
    if (hOutlinePen != nullptr) ce::SelectObject(hScreenDC, hOutlinePen);
    FillScreenRect(0, 0, nScreenWidth, kTitleBarHeight, hBackgroundBrush);
    DrawScreenText(TitleText(), kTitleX, kTitleY, hTitleFont, kTextColour, kBackgroundColour);
  }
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

bool CheckPrinterState(int force) {
  if (!dcPrinter->IsOpen()) {
    if (nAnnounceCount == 0) ShowStatusLine(kNoPrinterText);
    return false;
  }
  if (bMenuActive) return false;

  const EngineStatus status = ReadEngineStatus();
  if (status[1] != lastStatus1) lastStatus1 = status[1];
  if (status[2] == lastStatus2 && force == 0) {
    if (status[3] != lastStatus3) lastStatus3 = status[3];
    return true;
  }

  const std::uint8_t sensors = status[2];
  bool ready = false;
  if (!(sensors & pagedrv::STATUS_LID_CLOSED)) {
    SendSound(2);
    ShowStatusLine(LidOpenText());
    SignalAlarm(true);
    bPaperAlarm = 0;
  } else if (sensors & pagedrv::STATUS_PAPER_BREAK) {
    SendSound(2);
    ShowStatusLine(PaperBreakText());
    if (!bPaperAlarm) {
      SignalAlarm(true);
      bPaperAlarm = 1;
    }
  } else if ((sensors & pagedrv::STATUS_PAPER_NEAR_END) && Settings.endPaperSensor != 0) {
    ShowStatusLine(PaperEndText());
    if (!bPaperAlarm) {
      SignalAlarm(true);
      bPaperAlarm = 1;
    }
  } else {
    ShowStatusLine(ReadyText());
    SignalAlarm(false);
    bPaperAlarm = 0;
    ready = true;
  }
  lastStatus2 = sensors;
  if (status[3] != lastStatus3) lastStatus3 = status[3];
  return ready;
}

void ResetStatusDisplay() {
  lastStatus1 = lastStatus2 = lastStatus3 = 0xFF;
  bPaperAlarm = 0;
  bClockValid = 0;
  std::lock_guard<std::mutex> guard(statusLineLock);
  strStatusLine.clear();
}

}  // namespace spooler
