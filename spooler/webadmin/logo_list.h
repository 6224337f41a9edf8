// The logo files of "\ResidentFlash\WWW\LOGOs": the sorted list the menu, the
// logo pages and the closing logo share, and the file of a logo number.
#pragma once

#include <string>

#include "spooler/base/shared_state.h"

namespace spooler {

// LogoList and nLogoCount, which these fill, are shared state
// (spooler/base/shared_state.h): sorted in byte order, each name in code
// page 1251 and cut to 31 bytes.

// Rebuilds LogoList from the folder; returns the number of names.
int ScanLogoFiles();
// Counts the logo files (at most 128) without touching the list.
int CountLogoFiles();
// The file of logo number `number`: "blank.bmp" for 0 and 1 (and for a
// number below 0), list entry number − 2 for 2 and above. A number past the
// end of the list names "\ResidentFlash\WWW\LOGOs\" itself, which no file
// opens as, so the logo is reported missing.
std::u16string LogoFilePath(int number);

}  // namespace spooler
