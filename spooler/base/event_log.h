// The spooler's event log "\KSPOOLER.LOG" and its liveness file
// "\KSpooler.liv".
//
// Every thread writes the log through WriteLog: one line per event, a short
// code, the date and time, and a text, in code page 1251. The log lives in
// the object store's RAM; it is kept below a bound so that a long run cannot
// fill memory.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/ce_types.h"

namespace spooler {

inline constexpr char kEventLogPath[] = "\\KSPOOLER.LOG";
inline constexpr char16_t kLivenessPath[] = u"\\KSpooler.liv";

// Longest text a line carries; longer texts are cut.
inline constexpr std::size_t kLogTextLimit = 279;
// When the log passes this size, only its newest half (whole lines) is kept.
inline constexpr long kEventLogBound = 1024 * 1024;

// "CODE DD.MM.YYYY HH:MM:SS text\n" for the given time; `text` may be null.
std::string FormatLogLine(const char* code, const char* text, const ce::SYSTEMTIME& time);

// Appends one line with the current system time (also kept as the shared
// current time). Failures are silent.
void WriteLog(const char* code, const char* text = nullptr);
inline void WriteLog(const char* code, const std::string& text) { WriteLog(code, text.c_str()); }

// Rewrites the liveness file (content "1", sharing allowed), then the date
// file "\ResidentFlash\datetime.txt".
void WriteLivenessFile();

// Texts in code page 1251, made from the UTF-8 of this source.
std::string Cp1251(const char* utf8);

}  // namespace spooler
