// The device clock across restarts: the date file
// "\ResidentFlash\datetime.txt" is rewritten with the system time every 30
// seconds and read back, plus one minute, at start-up.
#pragma once

#include "platform/base/ce_types.h"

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

// The day after day.month.year: which = 1 gives the day, 2 the month, 3
// the year.
int NextDay(int which, int day, int month, int year);

// Days of `month` (1–12) in `year`, February 29 in Gregorian leap years.
int DaysInMonth(int month, int year);

}  // namespace spooler
