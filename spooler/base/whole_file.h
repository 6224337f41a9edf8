// Files the device rewrites are replaced whole or not at all, and failed
// writes are reported the one way the spooler reports a lost store.
#pragma once

#include <cstdio>
#include <string>

namespace spooler {

// Writes `content` to "<path>.new", then renames it over `path` in one step:
// a reader, or a restart after a kill at any moment, finds the old file or
// the whole new one, never none. When any step fails the old file stays as
// it was (the new one is deleted) and the result is false with errno set.
// Rewrites from several threads take turns.
bool RewriteWholeFile(const char* path, const std::string& content);

// Closes a file that was written; false when a write or the close failed
// (errno set).
bool CloseWritten(std::FILE* file);

// Reports a store that failed: the event-log line "ERR " / "<what>: <reason>"
// ("no space" for a full store) and the status line saying so.
void ReportStoreFailure(const std::string& what, int error);

}  // namespace spooler
