/*
 * Reads one posted form line from the hand-over file and copies its values into the global
 * Settings. Each Read function fetches the line again and gives ScanFormLine a format with one
 * target per conversion, in the same order. A scan can end halfway, and what it stored up to then
 * stays. ApplySerialSettings works from Settings alone, so ReadSerialForm has to run before it.
 */
#include "spooler/webadmin/form_results.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/fs/fs.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/upcalls.h"
#include "spooler/webadmin/web_pages.h"

namespace spooler {
namespace {

constexpr std::size_t kLineBuffer = 256;

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first line of "\mess.txt" (at most 254 bytes); empty when there is
// none.
void ReadFormLine(char (&line)[kLineBuffer]) {
  std::memset(line, 0, sizeof line);
  std::FILE* file = ce::fopen(kFormResultPath, "rt");
  if (file == nullptr) return;
  if (std::fgets(line, kLineBuffer - 1, file) == nullptr) line[0] = '\0';
  std::fclose(file);
}

}  // namespace

// Walks the format and the line side by side; `target` moves on only after a complete field, so
// the count returned is also the number of leading targets used up.
int ScanFormLine(const char* line, const char* format, std::initializer_list<FormTarget> targets) {
  const FormTarget* target = targets.begin();
  int stored = 0;
  const char* in = line;
  for (const char* f = format; *f != '\0'; ++f) {
    if (IsBlank(*f)) {
      while (IsBlank(*in)) ++in;
      continue;
    }
    if (*f != '%' || (f[1] != 'u' && f[1] != 's')) {
      if (*in != *f) return stored;
      ++in;
      continue;
    }
    const char conversion = *++f;
    if (target == targets.end()) return stored;
    while (IsBlank(*in)) ++in;
    if (conversion == 'u') {
      if (!std::isdigit(static_cast<unsigned char>(*in))) return stored;
      std::uint64_t value = 0;
      while (std::isdigit(static_cast<unsigned char>(*in))) {
        value = value * 10 + static_cast<unsigned>(*in++ - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however many digits
        // follow.
        if (value > 0xFFFFFFFFu) return stored;
      }
      // A %u that meets a text target stores nothing but still counts. 4294967295 is stored as -1.
      if (target->number != nullptr)
        *target->number = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    } else {
      const char* start = in;
      while (*in != '\0' && !IsBlank(*in)) ++in;
      const std::size_t length = static_cast<std::size_t>(in - start);
      // Tested before copying, so a text is stored whole or not at all. A number target has
      // capacity 0 and ends the scan here.
      if (length == 0 || length > target->capacity) return stored;
      if (target->text != nullptr) {
        std::memcpy(target->text, start, length);
        target->text[length] = '\0';
      }
    }
    ++target;
    ++stored;
  }
  return stored;
}

void ReadNetworkForm() {
  char line[kLineBuffer];
  ReadFormLine(line);
  // A blank first line still holds its newline and gets past this test; the scan then stops at the
  // first letter of the format.
  if (line[0] == '\0') return;
  ScanFormLine(line, "DHCP=%u IP_Adress=%s IP_Maska=%s IP_Gate=%s",
               {NumberField(&Settings.dhcp), TextField(Settings.ipAddress), TextField(Settings.ipMask),
                TextField(Settings.ipGate)});
}

void ReadSerialForm() {
  char line[kLineBuffer];
  ReadFormLine(line);
  if (line[0] == '\0') return;
  ScanFormLine(line, "Baudrate=%u Bits=%u Parity=%s StopBits=%s FlowControl=%s",
               {NumberField(&Settings.baudRate), NumberField(&Settings.bits), TextField(Settings.parity),
                TextField(Settings.stopBits), TextField(Settings.flowControl)});
}

void ReadLogoForm() {
  char line[kLineBuffer];
  ReadFormLine(line);
  if (line[0] == '\0') return;
  ScanFormLine(line, "LOGO_number=%u", {NumberField(&Settings.logo)});
  // Looks at the setting after the scan: 0 stays in memory only, 1 and above is written out.
  if (Settings.logo >= 1) WriteSettings();
}

void ApplySerialSettings() {
  ShowWaitCursor();
  upcalls.restartCom1();
  WriteSettings();
  RewriteSerialPages();
  HideWaitCursor();
}

}  // namespace spooler
