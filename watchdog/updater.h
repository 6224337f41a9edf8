// Replacing the installed spooler with a new copy from an update medium.
#pragma once

#include <string>

namespace wd {

inline constexpr char16_t kInstalledSpooler[] = u"\\ResidentFlash\\KSpooler.exe";
inline constexpr char16_t kUpdateSpooler[] = u"\\Hard Disk\\KSpooler.exe";

// Whether to install the copy on the medium: when the installed file is
// missing, or when both files can be read and their creation times differ
// (sizes are only logged).
bool UpdateCheck();

// Stops the spooler, replaces the installed file with the new one and
// removes the new one (kept when the copy failed); the next window check
// starts the new spooler.
void RunUpdate();

}  // namespace wd
