// The settings file "\ResidentFlash\CFG.ini": one "KEY=value" line per key in
// a fixed order, then one LOGO_FILE line per logo file. Writes are made under
// one lock, so that threads writing at once cannot mix their files.
#pragma once

#include <string>

namespace spooler {

inline constexpr char kSettingsPath[] = "\\ResidentFlash\\CFG.ini";

// Fills Settings from the file, then rewrites it in canonical form. A missing
// file is logged ("FAIL") and leaves the settings as they are.
void ReadSettings();

// Writes Settings to the file, whole: the file is replaced by a new one
// (written beside it, then renamed), so that a writer killed at any moment
// leaves the old file or the new one. A failure is logged ("FAIL") and
// leaves the old file.
void WriteSettings();

// Writes the printed total (Settings.sumLen, after every band) as cheaply as
// it can: the new digits over the old ones when the file is the one this
// process last wrote and the number has as many digits (one write inside a
// page of the file: it happens whole or not at all), else the whole file
// as WriteSettings does. Either way the file then holds every setting.
void WritePrintedTotal();

// Takes one line of the settings file (its line feed already removed) into
// Settings, when it starts with a known key and "=".
void TakeSettingsLine(const std::string& line);

// Decimal value of the leading digits (optional blanks and sign first), as a
// 32-bit pattern; a non-number gives 0, a number beyond 32 bits its limit.
unsigned ParseLeadingNumber(const char* text);

}  // namespace spooler
