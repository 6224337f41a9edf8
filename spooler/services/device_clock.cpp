/*
 * Keeps the system time in a small text file and uses it to set the clock again at start-up.
 * RestoreClock reads the saved time, adds a minute and sets the clock only if it is behind;
 * SetClockVerified then checks that the setting held and has WriteDateFile store the time anew.
 * Failures go to the event log and are not returned to the caller.
 */
#include "spooler/services/device_clock.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/text_lines.h"
#include "spooler/base/whole_file.h"

namespace spooler {

namespace {

// The format must take seven unsigned values, with extra first and then day, month, year, hour,
// minute and second.
void LogTime(const char* code, const char* format, const ce::SYSTEMTIME& t, unsigned extra) {
  char text[96];
  std::snprintf(text, sizeof text, format, extra, unsigned{t.wDay}, unsigned{t.wMonth}, unsigned{t.wYear},
                unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
  WriteLog(code, text);
}

}  // namespace

void WriteDateFile() {
  ce::GetSystemTime(&shared.stCurrentTime);
  char text[64];
  std::snprintf(text, sizeof text, "%.2d.%.2d.%.4d %.2d:%.2d:%.2d", int{shared.stCurrentTime.wDay},
                int{shared.stCurrentTime.wMonth}, int{shared.stCurrentTime.wYear},
                int{shared.stCurrentTime.wHour}, int{shared.stCurrentTime.wMinute},
                int{shared.stCurrentTime.wSecond});
  // Replaced whole, so a full store never leaves an empty date file.
  if (!RewriteWholeFile(kDateFilePath, text)) ReportStoreFailure("datetime.txt", errno);
}

void RestoreClock() {
  std::FILE* file = ce::fopen(kDateFilePath, "rt");
  if (file == nullptr) return;
  std::string line;
  ReadTextLine(file, &line);
  std::fclose(file);
  if (line.size() > 30) line.resize(30);
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // Three numbers are enough: a date without a time counts as midnight.
  if (std::sscanf(line.c_str(), "%d.%d.%d %d:%d:%d", &day, &month, &year, &hour, &minute, &second) < 3)
    return;
  if (year < kFirstValidYear) return;
  // The carry-over is for a device whose clock did not run while it was
  // off: a clock at or past the saved time is left alone, so that each
  // restart does not move it forward.
  ce::SYSTEMTIME now{};
  ce::GetSystemTime(&now);
  // Each factor is larger than the highest value of the field it makes room for (13 for months, 32
  // for days), so later times get larger numbers. The result serves only for comparing and is not
  // a count of seconds.
  const auto order = [](int y, int mo, int d, int h, int mi, int s) {
    return ((((static_cast<long long>(y) * 13 + mo) * 32 + d) * 24 + h) * 60 + mi) * 60 + s;
  };
  if (order(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond) >=
      order(year, month, day, hour, minute, second)) {
    return;
  }

  if (++minute >= 60) {
    minute = 0;
    if (++hour >= 24) {
      hour = 0;
      // NextDay needs the old date in all three calls, but day is overwritten by the first, hence
      // the copies.
      const int d = day, m = month, y = year;
      day = NextDay(1, d, m, y);
      month = NextDay(2, d, m, y);
      year = NextDay(3, d, m, y);
    }
  }
  ce::SYSTEMTIME time = now;
  time.wDay = static_cast<ce::WORD>(day);
  time.wMonth = static_cast<ce::WORD>(month);
  time.wYear = static_cast<ce::WORD>(year);
  time.wHour = static_cast<ce::WORD>(hour);
  time.wMinute = static_cast<ce::WORD>(minute);
  time.wSecond = static_cast<ce::WORD>(second);
  if (!ce::SetSystemTime(&time)) {
    char text[96];
    std::snprintf(text, sizeof text, "SetSystemTime %d.%d.%d %d:%d:%d error %u", day, month, year, hour,
                  minute, second, unsigned{ce::GetLastError()});
    WriteLog("ERR ", text);
    return;
  }
  SetClockVerified(time);
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d %d:%d:%d", day, month, year, hour, minute, second);
  WriteLog("TIME", text);
}

// Expects the clock to have been set already and sets it again only when the hour or year differs.
// Minutes and seconds are not compared, as they move on during the waits. Blocks for about a
// second: two rounds of 100 and 400 ms.
void SetClockVerified(const ce::SYSTEMTIME& time) {
  for (unsigned attempt = 1; attempt <= 2; ++attempt) {
    ce::Sleep(100);
    ce::SYSTEMTIME now{};
    ce::GetSystemTime(&now);
    if (now.wHour != time.wHour || now.wYear != time.wYear) {
      LogTime("SETT", "i=%u %.2u.%.2u.%.4u %.2u:%.2u:%.2u", now, attempt);
      if (!ce::SetSystemTime(&time)) {
        char text[48];
        std::snprintf(text, sizeof text, "SetSystemTime error 2 %u", unsigned{ce::GetLastError()});
        WriteLog("ERR ", text);
      }
    }
    ce::Sleep(400);
  }
  WriteDateFile();
}

}  // namespace spooler
