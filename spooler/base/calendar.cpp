/*
 * Finds the day after a date by carrying overflow from day to month to year.
 */
#include "spooler/base/calendar.h"

namespace spooler {

int DaysInMonth(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the table index below in range; month 0 or 13 counts as 31 days.
  if (month < 1 || month > 12) return 31;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int NextDay(int which, int day, int month, int year) {
  ++day;
  if (day > DaysInMonth(month, year)) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return which == 1 ? day : which == 2 ? month : year;
}

}  // namespace spooler
