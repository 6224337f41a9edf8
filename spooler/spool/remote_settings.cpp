#include "spooler/spool/remote_settings.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/status_display.h"
#include "spooler/base/text_lines.h"
#include "spooler/base/upcalls.h"
#include "spooler/base/whole_file.h"
#include "spooler/spool/spool_store.h"

namespace spooler {

namespace {

struct Changes {
  bool any = false;
  bool serial = false;
  bool network = false;
};

// What a differing line of each compared key changes. Lines of the other
// keys (BEEPS_BEFORE, BEEPS_AFTER, PROGRAM, DEBUG, SUMLEN, LOGO_FILE) are
// not compared.
void CompareLine(const std::string& current, const std::string& incoming, Changes* changes) {
  static const char* const plain[] = {
      "LANG=", "BCPRINT=", "BRIGHTNESS=", "CUTSHEETFEEDERMODE=", "ENDPAPERSENSOR=", "LOGO="};
  static const char* const serial[] = {"BAUDRATE=", "BITS=", "STOPBITS=", "PARITY=", "FLOWCONTROL="};
  static const char* const network[] = {"DHCP=", "IPADDRESS=", "IPMASKA=", "IPGATE="};
  if (current == incoming) return;
  for (const char* key : plain) {
    if (StartsWith(current, key)) changes->any = true;
  }
  for (const char* key : serial) {
    if (StartsWith(current, key)) changes->any = changes->serial = true;
  }
  for (const char* key : network) {
    if (StartsWith(current, key)) changes->any = changes->network = true;
  }
}

// Walks the new file against the current one, line by line.
Changes CompareSettingsFiles(std::FILE* incoming, std::FILE* current) {
  Changes changes;
  std::string newLine;
  std::string curLine;
  while (ReadTextLine(incoming, &newLine)) {
    if (newLine.size() < 3) continue;
    if (!ReadTextLine(current, &curLine)) {
      changes.any = true;
      return changes;
    }
    CompareLine(curLine, newLine, &changes);
  }
  if (ReadTextLine(current, &curLine)) changes.any = true;
  return changes;
}

}  // namespace

int BuildSettingsReply(ce::BYTE* buffer) {
  buffer[0] = 0x13;
  std::size_t n = 0;
  if (std::FILE* file = ce::fopen(kSettingsPath, "rb")) {
    n = std::fread(buffer + 3, 1, kSettingsReplyData, file);
    std::fclose(file);
  }
  buffer[1] = static_cast<ce::BYTE>((n + 4) & 0xFF);
  buffer[2] = static_cast<ce::BYTE>(((n + 4) >> 8) & 0xFF);
  return static_cast<int>(n + 3);
}

void ApplyRemoteSettings(const ce::BYTE* buffer, int n) {
  if (buffer == nullptr || n < 6) return;

  // A record that could not be stored whole is not installed: a cut file
  // would take the settings it lacks from nowhere.
  std::FILE* out = ce::fopen(kRemoteSettingsPath, "wb");
  if (out == nullptr) {
    ReportStoreFailure("Settings not changed", errno);
    return;
  }
  const std::size_t size = static_cast<std::size_t>(n - 6);
  const bool written = std::fwrite(buffer + 4, 1, size, out) == size;
  if (!CloseWritten(out) || !written) {
    ReportStoreFailure("Settings not changed", errno == 0 ? EIO : errno);
    ce::DeleteFileW(ce::text::WideFromCp1251(kRemoteSettingsPath).c_str());
    return;
  }

  std::FILE* incoming = ce::fopen(kRemoteSettingsPath, "rt");
  if (incoming == nullptr) return;
  std::FILE* current = ce::fopen(kSettingsPath, "rt");
  if (current == nullptr) {
    std::fclose(incoming);
    return;
  }
  const Changes changes = CompareSettingsFiles(incoming, current);
  std::fclose(incoming);
  std::fclose(current);

  if (changes.any) {
    const std::u16string settingsPath = ce::text::WideFromCp1251(kSettingsPath);
    const std::u16string remotePath = ce::text::WideFromCp1251(kRemoteSettingsPath);
    // One rename: the old settings file or the new one, whatever ends the
    // program.
    if (!ce::MoveFileExW(remotePath.c_str(), settingsPath.c_str(), ce::MOVEFILE_REPLACE_EXISTING)) {
      WriteLog("ERR ", "Settings not changed: CFG.ini could not be replaced");
      return;
    }
    ReadSettings();
    ce::Sleep(100);
  }
  if (changes.network) {
    upcalls.applyTcpIpSettings(2);
    if (changes.serial) upcalls.applySerialSettings();
    ce::Sleep(100);
    ClearSpoolIn();
    ce::Sleep(100);
    // The Russian text whatever LANG says, as the device shows it here.
    ShowStatusLine(u"ПЕРЕЗАГРУЗКА!");
    ce::Sleep(4000);
  }
  if (changes.serial) SendCloseToMainWindow();
}

}  // namespace spooler
