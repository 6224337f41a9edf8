#include "spooler/base/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "spooler/base/settings.h"
#include "spooler/base/upcalls.h"

namespace spooler {

namespace {

// Lines are appended whole under this lock, so that a trim of the log never
// drops a line another thread is writing.
std::mutex logMutex;

constexpr char kEventLogTrimPath[] = "\\KSPOOLER.LOG.tmp";

// Keeps the newest half of the log, starting at a line boundary.
void TrimEventLog() {
  std::FILE* in = ce::fopen(kEventLogPath, "rb");
  if (in == nullptr) return;
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  const long keep = kEventLogBound / 2;
  if (size <= kEventLogBound) {
    std::fclose(in);
    return;
  }
  std::vector<char> tail(static_cast<std::size_t>(keep));
  std::fseek(in, size - keep, SEEK_SET);
  const std::size_t got = std::fread(tail.data(), 1, tail.size(), in);
  std::fclose(in);
  std::size_t start = 0;
  while (start < got && tail[start] != '\n') ++start;
  if (start < got) ++start;

  std::FILE* out = ce::fopen(kEventLogTrimPath, "wb");
  if (out == nullptr) return;
  const bool written = std::fwrite(tail.data() + start, 1, got - start, out) == got - start;
  if (std::fclose(out) != 0 || !written) return;
  // One rename: a kill at any moment leaves the whole log or its trimmed half.
  const std::u16string from = ce::text::WideFromCp1251(kEventLogTrimPath);
  const std::u16string to = ce::text::WideFromCp1251(kEventLogPath);
  if (!ce::MoveFileExW(from.c_str(), to.c_str(), ce::MOVEFILE_REPLACE_EXISTING))
    ce::DeleteFileW(from.c_str());
}

}  // namespace

std::string Cp1251(const char* utf8) { return ce::text::Cp1251FromUtf8(utf8); }

std::string FormatLogLine(const char* code, const char* text, const ce::SYSTEMTIME& time) {
  char cut[kLogTextLimit + 1] = {};
  if (text != nullptr) {
    for (std::size_t i = 0; i < kLogTextLimit && text[i] != '\0'; ++i) cut[i] = text[i];
  }
  char line[320];
  const int n =
      std::snprintf(line, sizeof line, "%s %.2u.%.2u.%.4u %.2u:%.2u:%.2u %s\n", code != nullptr ? code : "",
                    unsigned{time.wDay}, unsigned{time.wMonth}, unsigned{time.wYear}, unsigned{time.wHour},
                    unsigned{time.wMinute}, unsigned{time.wSecond}, cut);
  if (n < 0) return "\n";
  if (static_cast<std::size_t>(n) >= sizeof line) {
    // Only an overlong code gets here; the line still ends with its line feed.
    line[sizeof line - 2] = '\n';
    return std::string(line, sizeof line - 1);
  }
  return std::string(line, static_cast<std::size_t>(n));
}

namespace {

// The log kept open for appending between lines (under logMutex): opening
// it by its device path for every line cost more than the line. A log
// replaced (the trim renames over it), deleted or of another device root
// is opened afresh.
struct OpenEventLog {
  int fd = -1;
  unsigned rootGeneration = 0;
  std::string hostPath;
  struct stat opened {};  // the open log's identity (device and inode)
};

OpenEventLog& TheOpenLog() {
  static OpenEventLog log;
  return log;
}

// The open log, the file at its path in `file`; false when it cannot be
// opened.
bool OpenLog(struct stat* file) {
  OpenEventLog& log = TheOpenLog();
  if (log.fd >= 0 && log.rootGeneration == ce::host::DeviceRootGeneration() &&
      ::stat(log.hostPath.c_str(), file) == 0 && file->st_ino == log.opened.st_ino &&
      file->st_dev == log.opened.st_dev) {
    return true;
  }
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
  log.rootGeneration = ce::host::DeviceRootGeneration();
  if (!ce::host::HostPathOf(kEventLogPath, &log.hostPath)) return false;
  log.fd = ::open(log.hostPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (log.fd < 0) return false;
  if (::fstat(log.fd, &log.opened) != 0) {
    ::close(log.fd);
    log.fd = -1;
    return false;
  }
  *file = log.opened;
  return true;
}

}  // namespace

void WriteLog(const char* code, const char* text) {
  // A worker ended by force at shut-down never leaves half a line.
  ce::host::NoInterruptScope whole;
  std::lock_guard<std::mutex> lock(logMutex);
  struct stat file;
  if (!OpenLog(&file)) return;
  ce::GetSystemTime(&shared.stCurrentTime);
  const std::string line = FormatLogLine(code, text, shared.stCurrentTime);
  // One write per line (the log is appended to by this process only).
  const ssize_t written = ::write(TheOpenLog().fd, line.data(), line.size());
  if (file.st_size + (written > 0 ? written : 0) > kEventLogBound) TrimEventLog();
}

void WriteLivenessFile() {
  ce::HANDLE file =
      ce::CreateFileW(kLivenessPath, ce::GENERIC_WRITE, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                      ce::CREATE_ALWAYS, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != ce::INVALID_HANDLE_VALUE && file != nullptr) {
    ce::DWORD written = 0;
    ce::WriteFile(file, "1", 1, &written, nullptr);
    ce::CloseHandle(file);
  } else {
    WriteLog("ERR", "Could not open source file");
  }
  upcalls.writeDateFile();
}

}  // namespace spooler
