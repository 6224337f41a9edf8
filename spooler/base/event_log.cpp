#include "spooler/base/event_log.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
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

void WriteLog(const char* code, const char* text) {
  // A worker ended by force at shut-down never leaves half a line or the log
  // file open.
  ce::host::NoInterruptScope whole;
  std::lock_guard<std::mutex> lock(logMutex);
  std::FILE* file = ce::fopen(kEventLogPath, "a+t");
  if (file == nullptr) return;
  ce::GetSystemTime(&shared.stCurrentTime);
  const std::string line = FormatLogLine(code, text, shared.stCurrentTime);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  if (size > kEventLogBound) TrimEventLog();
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
