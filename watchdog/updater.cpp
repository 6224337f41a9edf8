#include "watchdog/updater.h"

#include <cstdio>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "watchdog/spooler_control.h"
#include "watchdog/watchdog_log.h"

namespace wd {

namespace {

constexpr int kDeleteRetries = 10;

// Logs the size and creation time of an open file under the two codes and
// returns the formatted time, or false when the file's times cannot be read.
bool DescribeFile(ce::HANDLE file, const char* sizeCode, const char* sizeName, const char* timeCode,
                  std::string* created) {
  char text[128];
  std::snprintf(text, sizeof text, "%s size=%ld", sizeName,
                static_cast<long>(ce::GetFileSize(file, nullptr)));
  WriteLog(sizeCode, text);
  ce::FILETIME creation;
  ce::SYSTEMTIME t;
  if (!ce::GetFileTime(file, &creation, nullptr, nullptr) || !ce::FileTimeToSystemTime(&creation, &t))
    return false;
  std::snprintf(text, sizeof text, "%.2u.%.2u.%4u %.2u:%.2u:%.2u", unsigned{t.wDay}, unsigned{t.wMonth},
                unsigned{t.wYear}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
  WriteLog(timeCode, text);
  *created = text;
  return true;
}

ce::HANDLE OpenForReading(const char16_t* path) {
  return ce::CreateFileW(path, ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr, ce::OPEN_EXISTING,
                         ce::FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsOpen(ce::HANDLE file) { return file != ce::INVALID_HANDLE_VALUE && file != nullptr; }

}  // namespace

bool UpdateCheck() {
  ce::HANDLE installed = OpenForReading(kInstalledSpooler);
  if (!IsOpen(installed)) return true;
  std::string installedTime;
  const bool haveInstalled =
      DescribeFile(installed, "LENA", "\\ResidentFlash\\KSpooler", "APPT", &installedTime);
  ce::CloseHandle(installed);
  if (!haveInstalled) return false;

  ce::HANDLE update = OpenForReading(kUpdateSpooler);
  if (!IsOpen(update)) return false;
  std::string updateTime;
  const bool haveUpdate = DescribeFile(update, "LENV", "\\Hard Disk\\KSpooler.exe", "VERT", &updateTime);
  ce::CloseHandle(update);
  return haveUpdate && updateTime != installedTime;
}

void RunUpdate() {
  WriteLog("BEFO", "TerminateZOR");
  StopSpooler();
  WriteLog("AFTE", "TerminateZOR");

  bool deleted = ce::DeleteFileW(kInstalledSpooler) != ce::FALSE;
  for (int retry = 0; !deleted && retry < kDeleteRetries; ++retry) {
    ce::Sleep(timings.retryMs);
    deleted = ce::DeleteFileW(kInstalledSpooler) != ce::FALSE;
  }
  if (!deleted) WriteLog("ERR ", "Could not DeleteFile");
  if (!ce::CopyFileW(kUpdateSpooler, kInstalledSpooler, ce::FALSE)) {
    // The new copy stays on the medium, so that the device is not left
    // without any spooler and the next medium change tries again.
    WriteLog("ERR ", "Could not CopyFile");
    return;
  }
  if (!ce::DeleteFileW(kUpdateSpooler)) WriteLog("ERR ", "Could not DeleteFile Ver");
}

}  // namespace wd
