// The settings report of the menu's "Print current param": date and time,
// model and version, serial identity, memory, printed length and every
// setting of the menu, as a job of the text language in the menu's language
// (code page 1251), spooled as the menu's own printout.
#pragma once

#include <string>

namespace spooler {

// Largest report, its terminating zero included.
inline constexpr std::size_t kSettingsReportLimit = 4096;

// The report's bytes (without the terminating zero), at most 4095.
std::string BuildSettingsReport();

// Spools the report as a new job and prints it at once when the printer is
// ready; from the menu (never ready) the print timer prints it after the
// menu was left.
void PrintSettingsReport();

}  // namespace spooler
