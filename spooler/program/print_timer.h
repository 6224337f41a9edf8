// The one-second print timer on the main thread: prints the spooled jobs and
// runs the periodic housekeeping (announcements, liveness file, clock line,
// printer state, logo folder watch, paper alarm blink, long test).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/ce_types.h"
#include "platform/window/window.h"

namespace spooler {

inline constexpr char16_t kSamplePath[] = u"\\ResidentFlash\\Sample.prn";
inline constexpr char16_t kLongTestJobPath[] = u"\\ResidentFlash\\KSPOOL\\IN\\DocText";
// Seconds between two long-test jobs.
inline constexpr int kLongTestPeriod = 900;

// Timer routine; each call sets the next one-shot itself, so that a long
// print never lets ticks pile up.
void PrintTimerProc(ce::HWND window, ce::UINT message, ce::UINT_PTR timerId, ce::DWORD tickCount);

// Seconds from `from` to `to` by hours, minutes and seconds only, plus a day
// when negative (across midnight).
int SecondsOfDayBetween(const ce::SYSTEMTIME& from, const ce::SYSTEMTIME& to);

// Writes the long-test job from "\ResidentFlash\Sample.prn" and its marker;
// nothing when the sample cannot be opened.
void WriteLongTestJob();

}  // namespace spooler
