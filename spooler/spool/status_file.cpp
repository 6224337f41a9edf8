/*
 * Builds the status text from shared state, the settings model and the last file number, all read
 * at the time of the call, and writes it behind the server name into one file. FormatStatusBlock
 * only returns text; WritePrintServerName adds the name line and replaces the file in a single
 * write.
 */
#include "spooler/spool/status_file.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/fs/fs.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/whole_file.h"
#include "spooler/spool/spool_store.h"

namespace spooler {

std::string FormatStatusBlock() {
  const std::string format = Cp1251(
      "PLOVEN-600 Ver.%u.%.2u Зав.номер=%s (%u)\n%.2u.%.2u.%u %.2u:%.2u:%.2u\n"
      "LANG=%u LOGO=%u FileNumber=%u\nBAUDRATE=%u BITS=%u STOPBITS=%s PARITY=%s FLOWCONTROL=%s\n"
      "DHCP=%u IPADDRESS=%s IPMASKA=%s IPGATE=%s\n");
  // The local string owns the text, so its c_str pointer holds through every pass of the loop.
  const std::string deviceId = ToScratchAnsi(shared.strDeviceId);
  const ce::SYSTEMTIME& t = shared.stCurrentTime;
  const SettingsModel& s = Settings;
  auto u = [](std::int32_t v) { return static_cast<unsigned>(v); };
  std::vector<char> block(1024);
  // snprintf returns the length the whole text needs, without the terminator, even when it had to
  // cut it. With n = 1024 the text just misses the 1024-byte block, which then grows to 1025 for
  // another pass.
  for (;;) {
    // The version splits at its last two digits: 305 prints as 3.05.
    const int n = std::snprintf(block.data(), block.size(), format.c_str(), unsigned(nVersion / 100),
                                unsigned(nVersion % 100), deviceId.c_str(), unsigned{shared.nMacNumber},
                                unsigned{t.wDay}, unsigned{t.wMonth}, unsigned{t.wYear}, unsigned{t.wHour},
                                unsigned{t.wMinute}, unsigned{t.wSecond}, u(s.lang), u(s.logo),
                                ReadLastFileNumber(), u(s.baudRate), u(s.bits), s.stopBits, s.parity,
                                s.flowControl, u(s.dhcp), s.ipAddress, s.ipMask, s.ipGate);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < block.size())
      return std::string(block.data(), static_cast<std::size_t>(n));
    block.resize(static_cast<std::size_t>(n) + 1);
  }
}

void WritePrintServerName() {
  const std::string content = std::string(shared.szPrintServerName) + "\n" + FormatStatusBlock();
  if (!RewriteWholeFile(kPrintServerNamePath, content)) ReportStoreFailure("PrintServerName", errno);
}

}  // namespace spooler
