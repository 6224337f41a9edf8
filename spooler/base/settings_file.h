// The settings file "\ResidentFlash\CFG.ini": one "KEY=value" line per key in
// a fixed order, then one LOGO_FILE line per logo file.
#pragma once

#include <string>

namespace spooler {

inline constexpr char kSettingsPath[] = "\\ResidentFlash\\CFG.ini";

// Fills Settings from the file, then rewrites it in canonical form. A missing
// file is logged ("FAIL") and leaves the settings as they are.
void ReadSettings();

// Writes Settings to the file; a failure is logged ("FAIL").
void WriteSettings();

// Takes one line of the settings file (its line feed already removed) into
// Settings, when it starts with a known key and "=".
void TakeSettingsLine(const std::string& line);

// Decimal value of the leading digits (optional blanks and sign first), as a
// 32-bit pattern; a non-number gives 0, a number beyond 32 bits its limit.
unsigned ParseLeadingNumber(const char* text);

}  // namespace spooler
