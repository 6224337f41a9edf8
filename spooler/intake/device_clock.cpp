#include "spooler/intake/device_clock.h"

#include <cstdio>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "spooler/core/settings.h"

namespace spooler {

void WriteDateFile() {
  ce::GetSystemTime(&stCurrentTime);
  std::FILE* file = ce::fopen(kDateFilePath, "w+t");
  if (file == nullptr) return;
  std::fprintf(file, "%.2d.%.2d.%.4d %.2d:%.2d:%.2d", int{stCurrentTime.wDay}, int{stCurrentTime.wMonth},
               int{stCurrentTime.wYear}, int{stCurrentTime.wHour}, int{stCurrentTime.wMinute},
               int{stCurrentTime.wSecond});
  std::fclose(file);
}

void RestoreClock() {
  // FIXME: read the date file, add one minute (NextDay across midnight) and
  // set the system time through SetClockVerified, logging "TIME".
}

void SetClockVerified(const ce::SYSTEMTIME& time) {
  // FIXME: set the time, check hour and year twice ("SETT" on a mismatch),
  // then WriteDateFile.
}

}  // namespace spooler
