/*
 * Builds one timestamped line per event and appends it to the log file, which is opened and closed
 * again for each line, so no handle stays open between events.
 */
#include "watchdog/watchdog_log.h"

#include <cstdio>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"

namespace wd {

std::string Cp1251(const char* utf8) { return ce::text::Cp1251FromUtf8(utf8); }

std::string FormatLogLine(const char* code, const char* text, const ce::SYSTEMTIME& time) {
  char head[64];
  // The blanks at both ends separate code and text: "LENA" gives "LENA 10.06.2026 12:00:00 ...".
  // With a null text the line still ends in a blank.
  std::snprintf(head, sizeof head, " %.2u.%.2u.%.4u %.2u:%.2u:%.2u ", unsigned{time.wDay},
                unsigned{time.wMonth}, unsigned{time.wYear}, unsigned{time.wHour}, unsigned{time.wMinute},
                unsigned{time.wSecond});
  std::string line = code != nullptr ? code : "";
  line += head;
  if (text != nullptr) line += text;
  line += '\n';
  return line;
}

void WriteLog(const char* code, const char* text) {
  std::FILE* file = ce::fopen(kWatchdogLogPath, "a+t");
  if (file == nullptr) return;
  ce::SYSTEMTIME now;
  ce::GetSystemTime(&now);
  const std::string line = FormatLogLine(code, text, now);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

}  // namespace wd
