#include "spooler/core/print_timer.h"

#include <cstdio>

#include "platform/kernel/kernel.h"
#include "spooler/core/event_log.h"
#include "spooler/core/main_window.h"
#include "spooler/core/spool_store.h"
#include "spooler/core/status_display.h"
#include "spooler/webadmin/web_pages.h"

namespace spooler {

void PrintTimerProc(ce::HWND window, ce::UINT message, ce::UINT_PTR timerId, ce::DWORD tickCount) {
  if (bTerminate) return;
  ce::KillTimer(nullptr, nPrintTimerId);

  // FIXME: the three start-up announcements (broadcast of the print server
  // name, DrawMainWindow(2)) and StartProgram on the third.
  ++nTick;
  if (!bMenuActive) {
    if (nTick % 30 == 29) WriteLivenessFile();
    DrawClockLine();
    if (CheckPrinterState(0)) PrintSpooledJobs();
  }
  if (nTick % 10 == 9) {
    const int count = CountLogoFiles();
    if (count != nLogoFileCount) {
      nLogoFileCount = count;
      RewriteLogoPages();
    }
  }
  if (nTick % 180 == 179 && !bMenuActive) DrawMainWindow(4);
  // FIXME: blink indicator 1 while the paper alarm lasts, and make the
  // long-test job every 900 seconds.

  nPrintTimerId = ce::SetTimer(nullptr, 0, 1000, PrintTimerProc);
  if (nPrintTimerId == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Timer Create Error = %u", unsigned{ce::GetLastError()});
    WriteLog("ERR5", text);
  }
}

}  // namespace spooler
