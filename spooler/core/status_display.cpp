#include "spooler/core/status_display.h"

#include <mutex>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/kernel/kernel.h"
#include "spooler/core/print_timer.h"
#include "spooler/core/settings.h"
#include "spooler/render/printer_context.h"

namespace spooler {

std::atomic<int> bMenuActive{0};
std::atomic<int> bClockValid{0};
std::atomic<int> bPaperAlarm{0};
std::u16string strStatusLine;

namespace {

std::mutex statusLineLock;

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
  // FIXME: create the Tahoma status and title fonts from the system font,
  // the background brush and pen and the menu's brushes and pens.
}

void ShowStatusLine(const std::u16string& text) {
  if (bMenuActive) return;
  {
    std::lock_guard<std::mutex> guard(statusLineLock);
    strStatusLine = text;
  }
  ce::NKDbgPrintfW(u"STATUS: %s\r\n", text.c_str());
  // FIXME: draw the text and 26 blanks at (8, 28) with the status font.
}

void DrawClockLine() {
  ce::GetSystemTime(&stCurrentTime);
  if (!bClockValid) return;
  // FIXME: draw "HH:MM:SS" at (nScreenWidth - 38, nScreenHeight - 10) with
  // the title font.
}

void DrawMainWindow(int from) {
  static_cast<void>(from);
  // FIXME: clear the screen and draw the title bar with the version.
  if (!bMenuActive) {
    CheckPrinterState(1);
    DrawClockLine();
  }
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
