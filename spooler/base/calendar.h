// Date arithmetic of the device clock and the clock command.
#pragma once

namespace spooler {

// The day after day.month.year: which = 1 gives the day, 2 the month, 3
// the year.
int NextDay(int which, int day, int month, int year);

// Days of `month` (1–12) in `year`, February 29 in Gregorian leap years.
int DaysInMonth(int month, int year);

}  // namespace spooler
