/*
 * Decides from a file's write time whether the spooler is alive, and stops it when it seems not to
 * be. CheckLiveness repeats the look, passing the file's minute and the clock's to JudgeLiveness,
 * which itself touches no file or clock. The first fresh verdict ends the check.
 */
#include "watchdog/liveness.h"

#include <cstdio>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "watchdog/spooler_control.h"
#include "watchdog/watchdog_log.h"

namespace wd {

namespace {

constexpr int kAttempts = 11;

// The minute of the liveness file's last write, or -1 when it is missing.
int LivenessFileMinute() {
  ce::WIN32_FIND_DATAW data;
  ce::HANDLE find = ce::FindFirstFileW(kLivenessPath, &data);
  if (find == ce::INVALID_HANDLE_VALUE || find == nullptr) return -1;
  ce::FindClose(find);
  ce::SYSTEMTIME written;
  if (!ce::FileTimeToSystemTime(&data.ftLastWriteTime, &written)) return -1;
  return written.wMinute;
}

}  // namespace

LivenessVerdict JudgeLiveness(bool fileExists, int fileMinute, int currentMinute) {
  if (!fileExists) return {false, Staleness::Missing};
  const int d = currentMinute - fileMinute;
  if (d == 0 || d == 1) return {true, Staleness::Stale};
  // A negative difference is taken as a turn of the hour. Written at 59 and checked at 0 gives -59
  // + 60 = 1, still fresh; written at 58 gives 2, stale.
  if (d < 0)
    return d + 60 <= 1 ? LivenessVerdict{true, Staleness::Stale}
                       : LivenessVerdict{false, Staleness::StaleAcrossHour};
  return {false, Staleness::Stale};
}

bool CheckLiveness(ce::DWORD retryDelayMs) {
  for (int attempt = 1;; ++attempt) {
    const int fileMinute = LivenessFileMinute();
    ce::SYSTEMTIME now;
    ce::GetSystemTime(&now);
    const LivenessVerdict verdict = JudgeLiveness(fileMinute >= 0, fileMinute, now.wMinute);
    if (verdict.fresh) return false;
    // The last look acts without another sleep, so eleven looks have ten waits between them.
    if (attempt == kAttempts) {
      char text[48];
      std::snprintf(text, sizeof text, "%u %u %u", unsigned{now.wMinute},
                    static_cast<unsigned>(verdict.reason), fileMinute >= 0 ? unsigned(fileMinute) : 0u);
      WriteLog("ZAVS", text);
      StopSpooler();
      return true;
    }
    ce::Sleep(retryDelayMs);
  }
}

}  // namespace wd
