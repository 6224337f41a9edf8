// The device clock across restarts: the date file
// "\ResidentFlash\datetime.txt" is rewritten with the system time every 30
// seconds and read back, plus one minute, at start-up.
#pragma once

#include "platform/base/ce_types.h"
#include "spooler/base/calendar.h"

namespace spooler {

inline constexpr char kDateFilePath[] = "\\ResidentFlash\\datetime.txt";
// A date file from before this year is taken for a clock never set.
inline constexpr int kFirstValidYear = 2006;

// Reads the system time into the shared current time and rewrites the date
// file as "DD.MM.YYYY HH:MM:SS".
void WriteDateFile();

// Sets the clock from the date file plus one minute (start-up).
void RestoreClock();

// Sets the wanted time and checks twice that it held.
void SetClockVerified(const ce::SYSTEMTIME& time);

}  // namespace spooler
