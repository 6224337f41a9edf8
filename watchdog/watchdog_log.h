// The watchdog's own log "\ResidentFlash\WD_ZOR.LOG": one line per event,
// "CODE DD.MM.YYYY HH:MM:SS text", code page 1251.
#pragma once

#include <string>

#include "platform/base/ce_types.h"

namespace wd {

inline constexpr char kWatchdogLogPath[] = "\\ResidentFlash\\WD_ZOR.LOG";

std::string FormatLogLine(const char* code, const char* text, const ce::SYSTEMTIME& time);

// Appends one line with the system time; a log that cannot be opened loses
// the line.
void WriteLog(const char* code, const char* text = nullptr);
inline void WriteLog(const char* code, const std::string& text) { WriteLog(code, text.c_str()); }

// Texts in code page 1251, made from the UTF-8 of this source.
std::string Cp1251(const char* utf8);

}  // namespace wd
