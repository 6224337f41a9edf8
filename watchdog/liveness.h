// The spooler's liveness as the watchdog sees it: the minute of the last
// write of "\KSpooler.liv" against the current minute of the system clock.
#pragma once

#include "platform/base/ce_types.h"

namespace wd {

inline constexpr char16_t kLivenessPath[] = u"\\KSpooler.liv";

// Why the liveness file counts as stale (the reason of the "ZAVS" line).
enum class Staleness : unsigned { Missing = 0, Stale = 1, StaleAcrossHour = 2 };

struct LivenessVerdict {
  bool fresh;
  Staleness reason;  // when not fresh
};

// A file written in the current or the previous minute is fresh, also
// across the hour (written at 59, checked at 0).
LivenessVerdict JudgeLiveness(bool fileExists, int fileMinute, int currentMinute);

// Up to 11 looks, `retryDelayMs` apart. When the file stays missing or stale,
// logs "ZAVS" and stops the spooler; returns whether it was stopped.
bool CheckLiveness(ce::DWORD retryDelayMs);

}  // namespace wd
