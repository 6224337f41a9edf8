#include "spooler/base/whole_file.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "spooler/base/event_log.h"
#include "spooler/base/status_display.h"

namespace spooler {

namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One rewrite at a time: two writers of one file share its "<path>.new",
// and one would rename the other's half-written file in place.
std::mutex rewriteMutex;

}  // namespace

bool CloseWritten(std::FILE* file) {
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  const bool closed = std::fclose(file) == 0;
  if (failed && closed) errno = saved;
  return !failed && closed;
}

bool RewriteWholeFile(const char* path, const std::string& content) {
  // Never ended by force while it holds the lock.
  ce::host::NoInterruptScope whole;
  std::lock_guard<std::mutex> lock(rewriteMutex);
  const std::string temporary = std::string(path) + ".new";
  std::FILE* file = ce::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  if (!CloseWritten(file) || !written) {
    const int saved = errno;
    ce::DeleteFileW(Widen(temporary).c_str());
    errno = saved == 0 ? EIO : saved;
    return false;
  }
  // One rename puts the new file in place of the old: a crash at any moment
  // leaves the one or the other. A rename needs no room on the store.
  if (!ce::MoveFileExW(Widen(temporary).c_str(), Widen(path).c_str(), ce::MOVEFILE_REPLACE_EXISTING)) {
    const ce::DWORD error = ce::GetLastError();
    ce::DeleteFileW(Widen(temporary).c_str());
    errno = error == ce::ERROR_DISK_FULL ? ENOSPC : EIO;
    return false;
  }
  return true;
}

void ReportStoreFailure(const std::string& what, int error) {
  const bool full = error == ENOSPC;
  WriteLog("ERR ", (what + ": " + (full ? "no space" : std::strerror(error))).c_str());
  ShowStatusLine(full ? ByLanguage(u"NO SPACE", u"НЕТ МЕСТА") : ByLanguage(u"WRITE ERROR", u"ОШИБКА ЗАПИСИ"));
}

}  // namespace spooler
