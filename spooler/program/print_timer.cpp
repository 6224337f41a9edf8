/*
 * Does the spooler's periodic work, one tick at a time: PrintTimerProc ends its timer, works, and
 * sets a new one, so the next second counts from the end of the work. program.nTick paces the
 * slower tasks, and shared.bMenuActive holds back printing, the clock line and the long test, but
 * not the announcements or the paper alarm. The long test goes through the normal queue, as a job
 * and marker in the IN folder for a later PrintSpooledJobs.
 */
#include "spooler/program/print_timer.h"

#include <cstdio>
#include <cstring>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/base/status_display.h"
#include "spooler/intake/udp_service.h"
#include "spooler/program/main_window.h"
#include "spooler/program/program_state.h"
#include "spooler/services/maintenance.h"
#include "spooler/spool/spool_store.h"
#include "spooler/webadmin/web_pages.h"

namespace spooler {

namespace {

// Takes one off the count per tick. StartProgram runs on the tick that brings it from 1 to 0;
// later ticks return at the first line.
void Announce() {
  if (shared.nAnnounceCount == 0) return;
  --shared.nAnnounceCount;
  AnnounceName(shared.szPrintServerName);
  DrawMainWindow(2);
  if (shared.nAnnounceCount == 0) StartProgram();
}

void RunLongTest() {
  if (!shared.bLongTest || shared.bMenuActive) return;
  if (SecondsOfDayBetween(program.stLongTestTime, shared.stCurrentTime) <= kLongTestPeriod) return;
  ce::GetSystemTime(&program.stLongTestTime);
  ++program.nLongTestCount;
  // The new job has a fixed name and would replace one still waiting, so the queue is printed
  // first.
  PrintSpooledJobs();
  ce::Sleep(1000);
  WriteLongTestJob();
}

}  // namespace

int SecondsOfDayBetween(const ce::SYSTEMTIME& from, const ce::SYSTEMTIME& to) {
  int seconds = ((int{to.wHour} - int{from.wHour}) * 60 + (int{to.wMinute} - int{from.wMinute})) * 60 +
                (int{to.wSecond} - int{from.wSecond});
  // From 23:55:00 to 00:05:00 the sum is (-23 * 60 - 50) * 60 = -85800, and a day more makes 600.
  // Whole days do not show: 24 hours apart gives 0.
  if (seconds < 0) seconds += 86400;
  return seconds;
}

void WriteLongTestJob() {
  std::FILE* sample = ce::_wfopen(kSamplePath, u"rb");
  if (sample == nullptr) return;
  std::FILE* job = ce::_wfopen(kLongTestJobPath, u"w+b");
  if (job == nullptr) {
    std::fclose(sample);
    return;
  }
  char block[4096];
  const std::size_t n = std::fread(block, 1, sizeof block, sample);
  // Leaves out the last two bytes read. The test on n also keeps the unsigned n - 2 from wrapping
  // round.
  if (n > 2) std::fwrite(block, 1, n - 2, job);
  static const unsigned char kTail[] = {0x12, 0x1B, 0x58, 0x14, 0x00, 0x00};
  std::fwrite(kTail, 1, sizeof kTail, job);
  char text[32];
  const int length = std::snprintf(text, sizeof text, "LONG TEST %u", program.nLongTestCount);
  // The 1 added writes the text's closing zero too.
  std::fwrite(text, 1, static_cast<std::size_t>(length) + 1, job);
  static const unsigned char kEnd[] = {0x0D, 0x0A, 0x1B, 0x46};
  std::fwrite(kEnd, 1, sizeof kEnd, job);
  std::fclose(job);
  std::fclose(sample);
  // The marker comes after the job is closed, so a marked job is complete.
  const std::u16string marker = std::u16string(kLongTestJobPath) + u".f";
  if (std::FILE* file = ce::_wfopen(marker.c_str(), u"wb")) {
    std::fputc(0x01, file);
    std::fclose(file);
  }
}

void PrintTimerProc(ce::HWND, ce::UINT, ce::UINT_PTR, ce::DWORD) {
  // A tick already under way when ShutDown killed the timer must not set a new one.
  if (shared.bTerminate) return;
  ce::KillTimer(nullptr, shared.nPrintTimerId);

  Announce();
  ++program.nTick;
  if (!shared.bMenuActive) {
    // The count is already raised, so this falls on ticks 29, 59, 89; one that meets an open menu
    // is skipped, not made up.
    if (program.nTick % 30 == 29) WriteLivenessFile();
    DrawClockLine();
    if (CheckPrinterState(0)) PrintSpooledJobs();
  }
  if (program.nTick % 10 == 9) {
    const int count = CountLogoFiles();
    if (count != shared.nLogoFileCount) {
      shared.nLogoFileCount = count;
      RewriteLogoPages();
    }
  }
  if (program.nTick % 180 == 179 && !shared.bMenuActive) DrawMainWindow(4);
  if (shared.bPaperAlarm) SendIndicators(3, 1);
  RunLongTest();

  shared.nPrintTimerId = ce::SetTimer(nullptr, 0, 1000, PrintTimerProc);
  if (shared.nPrintTimerId == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Timer Create Error = %u", unsigned{ce::GetLastError()});
    WriteLog("ERR5", text);
  }
}

}  // namespace spooler
