#include "spooler/base/settings_file.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel_object.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/text_lines.h"
#include "spooler/base/upcalls.h"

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

void TakeProgram(const char* value) {
  CopyToField(Settings.program, value);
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
    if (const char* v = value(k.key)) return CopyToField(k.field, k.capacity, v), true;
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
    if (const char* v = value(k.key)) return CopyToField(k.field, k.capacity, v), true;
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

void WriteSettings() {
  // A writer ended by force at shut-down never leaves the file cut short.
  ce::host::NoInterruptScope whole;
  std::FILE* file = ce::fopen(kSettingsPath, "w+t");
  if (file == nullptr) {
    WriteLog("FAIL", "Could not write file CFG.ini");
    return;
  }
  const SettingsModel& s = Settings;
  auto u = [](std::int32_t v) { return static_cast<unsigned>(v); };
  std::fprintf(file, "LANG=%u\n", u(s.lang));
  std::fprintf(file, "BAUDRATE=%u\n", u(s.baudRate));
  std::fprintf(file, "BITS=%u\n", u(s.bits));
  std::fprintf(file, "STOPBITS=%s\n", s.stopBits);
  std::fprintf(file, "PARITY=%s\n", s.parity);
  std::fprintf(file, "FLOWCONTROL=%s\n", s.flowControl);
  std::fprintf(file, "BCPRINT=%u\n", u(s.bcPrint));
  std::fprintf(file, "DHCP=%u\n", u(s.dhcp));
  std::fprintf(file, "IPADDRESS=%s\n", s.ipAddress);
  std::fprintf(file, "IPMASKA=%s\n", s.ipMask);
  std::fprintf(file, "IPGATE=%s\n", s.ipGate);
  std::fprintf(file, "BRIGHTNESS=%u\n", u(s.brightness));
  std::fprintf(file, "CUTSHEETFEEDERMODE=%u\n", u(s.cutSheetFeederMode));
  std::fprintf(file, "ENDPAPERSENSOR=%u\n", u(s.endPaperSensor));
  std::fprintf(file, "LOGO=%u\n", u(s.logo));
  std::fprintf(file, "BEEPS_BEFORE=%u\n", u(s.beepsBefore));
  std::fprintf(file, "BEEPS_AFTER=%u\n", u(s.beepsAfter));
  std::fprintf(file, "PROGRAM=%s\n", s.program);
  std::fprintf(file, "DEBUG=%u\n", u(s.debug));
  std::fprintf(file, "SUMLEN=%lu\n", static_cast<unsigned long>(s.sumLen));
  const int count =
      shared.nLogoCount < 0 ? 0 : (shared.nLogoCount > kMaxLogoFiles ? kMaxLogoFiles : shared.nLogoCount);
  for (int i = 0; i < count; ++i) std::fprintf(file, "LOGO_FILE=%.31s\n", shared.LogoList[i]);
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) WriteLog("FAIL", "Could not write file CFG.ini");
}

}  // namespace spooler
