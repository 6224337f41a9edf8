// Replacing a host file atomically: readers see the old content or the new
// one, never a mix, also after a crash or a power loss.
#pragma once

#include <string>
#include <string_view>

namespace ce::host {

// Writes `content` to a temporary file beside `hostPath`, flushes it to the
// disk, renames it over `hostPath` and flushes the folder. Returns 0, or the
// errno of the step that failed (the target is then unchanged). `mode` is
// the new file's permission bits. Not interrupted by TerminateThread.
int ReplaceFileAtomically(const std::string& hostPath, std::string_view content, unsigned mode = 0644);

}  // namespace ce::host
