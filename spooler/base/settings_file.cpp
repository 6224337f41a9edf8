#include "spooler/base/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/fs/fs.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel_object.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/text_lines.h"
#include "spooler/base/upcalls.h"
#include "spooler/base/whole_file.h"

namespace spooler {

namespace {

enum class Width { Int32, Int16, UInt32 };

void TakeNumber(const char* value, void* field, Width width) {
  const unsigned number = ParseLeadingNumber(value);
  switch (width) {
    case Width::Int32:
      *static_cast<std::int32_t*>(field) = static_cast<std::int32_t>(number);
      break;
    case Width::Int16:
      *static_cast<std::int16_t*>(field) = static_cast<std::int16_t>(number & 0xFFFF);
      break;
    case Width::UInt32:
      *static_cast<std::uint32_t*>(field) = number;
      break;
  }
}

// A text value as it is kept: cut to its field, without the CRs that end
// it. The file is written with a line feed after each value, and the next
// read would drop a CR before it: a value read back must be the one
// written. (A file that lost its last line feed, a "\r\r\n", a CR before a
// NUL or at the cut leave one.)
void TakeText(char* field, std::size_t capacity, const char* value) {
  CopyToField(field, capacity, value);
  for (std::size_t n = std::strlen(field); n > 0 && field[n - 1] == '\r'; --n) field[n - 1] = '\0';
}

void TakeProgram(const char* value) {
  TakeText(Settings.program, kProgramCapacity, value);
  for (char* p = Settings.program; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 0x20);
  }
}

// The keys in the order they are matched; the first whose "KEY=" starts the
// line wins.
bool TakeKnownKey(const char* line) {
  struct NumberKey {
    const char* key;
    void* field;
    Width width;
  };
  struct TextKey {
    const char* key;
    char* field;
    std::size_t capacity;
  };
  auto value = [line](const char* key) -> const char* {
    const std::size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0 || line[n] != '=') return nullptr;
    return line + n + 1;
  };
  const NumberKey leading[] = {
      {"LANG", &Settings.lang, Width::Int32},
      {"BAUDRATE", &Settings.baudRate, Width::Int32},
      {"BITS", &Settings.bits, Width::Int32},
  };
  const TextKey serial[] = {
      {"STOPBITS", Settings.stopBits, kStopBitsCapacity},
      {"PARITY", Settings.parity, kParityCapacity},
      {"FLOWCONTROL", Settings.flowControl, kFlowControlCapacity},
  };
  const TextKey addresses[] = {
      {"IPADDRESS", Settings.ipAddress, kAddressCapacity},
      {"IPMASKA", Settings.ipMask, kAddressCapacity},
      {"IPGATE", Settings.ipGate, kAddressCapacity},
  };
  const NumberKey trailing[] = {
      {"BRIGHTNESS", &Settings.brightness, Width::Int32},
      {"CUTSHEETFEEDERMODE", &Settings.cutSheetFeederMode, Width::Int16},
      {"ENDPAPERSENSOR", &Settings.endPaperSensor, Width::Int32},
      {"LOGO", &Settings.logo, Width::Int32},
      {"BEEPS_BEFORE", &Settings.beepsBefore, Width::Int32},
      {"BEEPS_AFTER", &Settings.beepsAfter, Width::Int32},
  };

  for (const NumberKey& k : leading) {
    if (const char* v = value(k.key)) return TakeNumber(v, k.field, k.width), true;
  }
  for (const TextKey& k : serial) {
    if (const char* v = value(k.key)) return TakeText(k.field, k.capacity, v), true;
  }
  if (const char* v = value("BCPRINT")) return TakeNumber(v, &Settings.bcPrint, Width::Int16), true;
  if (const char* v = value("DHCP")) {
    TakeNumber(v, &Settings.dhcp, Width::Int32);
    // Brings the adapter's values and the settings in step, without saving;
    // address lines further down the file then overwrite what it brought.
    upcalls.applyTcpIpSettings(11);
    return true;
  }
  for (const TextKey& k : addresses) {
    if (const char* v = value(k.key)) return TakeText(k.field, k.capacity, v), true;
  }
  for (const NumberKey& k : trailing) {
    if (const char* v = value(k.key)) return TakeNumber(v, k.field, k.width), true;
  }
  if (const char* v = value("PROGRAM")) return TakeProgram(v), true;
  if (const char* v = value("DEBUG")) return TakeNumber(v, &Settings.debug, Width::Int32), true;
  if (const char* v = value("SUMLEN")) return TakeNumber(v, &Settings.sumLen, Width::UInt32), true;
  return false;
}

}  // namespace

unsigned ParseLeadingNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::int64_t magnitude = 0;
  while (*p >= '0' && *p <= '9') {
    magnitude = magnitude * 10 + (*p++ - '0');
    if (magnitude > 0xFFFFFFFFll) magnitude = 0xFFFFFFFFll + 1;  // stays beyond every limit
  }
  if (negative) {
    const std::int64_t value = magnitude > 0x80000000ll ? -0x80000000ll : -magnitude;
    return static_cast<unsigned>(static_cast<std::int32_t>(value));
  }
  return magnitude > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<unsigned>(magnitude);
}

void TakeSettingsLine(const std::string& line) {
  // A NUL inside the line ends it, as for any 8-bit text.
  TakeKnownKey(line.c_str());
}

void ReadSettings() {
  std::FILE* file = ce::fopen(kSettingsPath, "rt");
  if (file == nullptr) {
    WriteLog("FAIL", "Could not open file CFG.ini");
    return;
  }
  std::string line;
  while (ReadTextLine(file, &line)) {
    if (line.size() < 3) continue;
    if (line.back() == '\n') line.pop_back();
    TakeSettingsLine(line);
  }
  std::fclose(file);
  WriteSettings();
}

namespace {

// The page size of the host's file cache: a write that stays inside one page
// reaches the file whole or not at all, even when the process is killed.
constexpr off_t kCachePage = 4096;

// The settings file as the last whole write left it, kept so that the
// printed total can be rewritten in place: the file stays open, and the
// total's digits are where that write put them.
struct WrittenSettings {
  unsigned rootGeneration = 0;  // the device root it was written under
  int fd = -1;
  struct stat written {};
  std::size_t totalAt = 0;
  std::size_t totalDigits = 0;

  void Forget() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

WrittenSettings& Written() {
  static WrittenSettings written;
  return written;
}

bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void Append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& text, const char* format, ...) {
  char line[320];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (n > 0) text.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

// The whole file; `totalAt` and `totalDigits` receive where the printed
// total's digits are.
std::string SettingsText(std::size_t* totalAt, std::size_t* totalDigits) {
  const SettingsModel& s = Settings;
  auto u = [](std::int32_t v) { return static_cast<unsigned>(v); };
  std::string text;
  text.reserve(1024);
  Append(text, "LANG=%u\n", u(s.lang));
  Append(text, "BAUDRATE=%u\n", u(s.baudRate));
  Append(text, "BITS=%u\n", u(s.bits));
  Append(text, "STOPBITS=%s\n", s.stopBits);
  Append(text, "PARITY=%s\n", s.parity);
  Append(text, "FLOWCONTROL=%s\n", s.flowControl);
  Append(text, "BCPRINT=%u\n", u(s.bcPrint));
  Append(text, "DHCP=%u\n", u(s.dhcp));
  Append(text, "IPADDRESS=%s\n", s.ipAddress);
  Append(text, "IPMASKA=%s\n", s.ipMask);
  Append(text, "IPGATE=%s\n", s.ipGate);
  Append(text, "BRIGHTNESS=%u\n", u(s.brightness));
  Append(text, "CUTSHEETFEEDERMODE=%u\n", u(s.cutSheetFeederMode));
  Append(text, "ENDPAPERSENSOR=%u\n", u(s.endPaperSensor));
  Append(text, "LOGO=%u\n", u(s.logo));
  Append(text, "BEEPS_BEFORE=%u\n", u(s.beepsBefore));
  Append(text, "BEEPS_AFTER=%u\n", u(s.beepsAfter));
  Append(text, "PROGRAM=%s\n", s.program);
  Append(text, "DEBUG=%u\n", u(s.debug));
  text += "SUMLEN=";
  *totalAt = text.size();
  Append(text, "%lu", static_cast<unsigned long>(s.sumLen));
  *totalDigits = text.size() - *totalAt;
  text += '\n';
  const int count =
      shared.nLogoCount < 0 ? 0 : (shared.nLogoCount > kMaxLogoFiles ? kMaxLogoFiles : shared.nLogoCount);
  for (int i = 0; i < count; ++i) Append(text, "LOGO_FILE=%.31s\n", shared.LogoList[i]);
  return text;
}

// Under WriteMutex().
void WriteWholeSettings() {
  WrittenSettings& written = Written();
  written.Forget();
  std::size_t totalAt = 0, totalDigits = 0;
  const std::string text = SettingsText(&totalAt, &totalDigits);
  if (!RewriteWholeFile(kSettingsPath, text)) {
    WriteLog("FAIL", "Could not write file CFG.ini");
    return;
  }
  // Kept open for the printed total; without it the next total is written
  // whole as well.
  std::string hostPath;
  if (!ce::host::HostPathOf(kSettingsPath, &hostPath)) return;
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fstat(fd, &written.written) != 0 || written.written.st_size != static_cast<off_t>(text.size())) {
    ::close(fd);
    return;
  }
  written.fd = fd;
  written.rootGeneration = ce::host::DeviceRootGeneration();
  written.totalAt = totalAt;
  written.totalDigits = totalDigits;
}

// Puts the total's digits over those on file when nothing else changed the
// file since this process wrote it and the number has as many digits.
// Under WriteMutex().
bool RewriteTotalInPlace() {
  WrittenSettings& written = Written();
  if (written.fd < 0 || written.rootGeneration != ce::host::DeviceRootGeneration()) return false;
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(Settings.sumLen));
  if (n <= 0 || static_cast<std::size_t>(n) != written.totalDigits) return false;
  const auto at = static_cast<off_t>(written.totalAt);
  if (at / kCachePage != (at + n - 1) / kCachePage) return false;
  // Replaced, deleted or rewritten by someone else: written whole instead.
  struct stat now {};
  if (::fstat(written.fd, &now) != 0 || now.st_nlink == 0 || !SameState(now, written.written)) return false;
  if (::pwrite(written.fd, digits, static_cast<std::size_t>(n), at) != n) return false;
  return ::fstat(written.fd, &written.written) == 0;
}

}  // namespace

void WriteSettings() {
  // A writer ended by force at shut-down never leaves the file cut short.
  ce::host::NoInterruptScope whole;
  std::lock_guard lock(WriteMutex());
  WriteWholeSettings();
}

void WritePrintedTotal() {
  ce::host::NoInterruptScope whole;
  std::lock_guard lock(WriteMutex());
  if (!RewriteTotalInPlace()) WriteWholeSettings();
}

}  // namespace spooler
