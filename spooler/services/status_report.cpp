/*
 * Reports the device's status to a monitoring host in a single UDP datagram. SendStatusReport
 * finds the device's own address, publishes it in the shared state and goes on only if that
 * address qualifies. It then takes the server from MonitorServerAddress, connects a datagram
 * socket and sends; failures from there on are logged, not returned.
 */
#include "spooler/services/status_report.h"

#include <cstring>

#include "platform/base/text_codec.h"
#include "platform/net/winsock.h"
#include "platform/registry/registry.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/services/device_identity.h"
#include "spooler/spool/status_file.h"

namespace spooler {

namespace {

// Closes the socket however the report ends.
struct SocketCloser {
  ce::SOCKET s;
  ~SocketCloser() {
    if (s != ce::INVALID_SOCKET) ce::closesocket(s);
  }
};

}  // namespace

std::string MonitorServerAddress() {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kDeviceSettingsKey, 0, ce::KEY_READ, &key) !=
      static_cast<ce::LONG>(ce::ERROR_SUCCESS)) {
    return kDefaultMonitorServer;
  }
  char16_t value[64] = {};
  // The size offered is one character short of the zeroed array, 126 of 128 bytes, so the text
  // ends in a NUL even if the stored value has none.
  ce::DWORD type = 0, size = sizeof value - sizeof(char16_t);
  const ce::LONG rc = ce::RegQueryValueExW(key, kMonitorServerValue, nullptr, &type,
                                           reinterpret_cast<ce::BYTE*>(value), &size);
  ce::RegCloseKey(key);
  if (rc != static_cast<ce::LONG>(ce::ERROR_SUCCESS) || type != ce::REG_SZ || value[0] == 0) {
    return kDefaultMonitorServer;
  }
  return ce::text::Utf8FromWide(value);
}

void SendStatusReport(const char* reason) {
  const std::string own = SelectOwnAddress();
  // Stored before the address test, so the field is refreshed even when no report goes out.
  CopyToField(shared.szCurrentIP, own.c_str());
  if (own == "0.0.0.0" || own == "127.0.0.1" || own.find("192.168.") != std::string::npos) return;

  const std::string text = FormatStatusBlock() + reason;
  const ce::u_long server = ce::inet_addr(MonitorServerAddress().c_str());

  SocketCloser socket{ce::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)};
  if (socket.s == ce::INVALID_SOCKET) {
    WriteLog("ERR ", "INVALID SOCKET");
    return;
  }
  ce::sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ce::htons(kMonitorPort);
  to.sin_addr.s_addr = server;
  // Connecting a UDP socket only fixes the peer and sends nothing; INADDR_NONE means the address
  // text did not parse.
  if (server == ce::INADDR_NONE ||
      ce::connect(socket.s, reinterpret_cast<const ce::sockaddr*>(&to), sizeof to) == ce::SOCKET_ERROR) {
    WriteLog("ERR ", "CONNECT FAIL");
    return;
  }
  // The terminating NUL travels too: a text of 100 characters makes 101 bytes.
  const int length = static_cast<int>(text.size()) + 1;
  if (ce::send(socket.s, text.c_str(), length, 0) == length) {
    WriteLog("SEND", "OK");
  } else {
    WriteLog("ERR ", "FAIL SEND");
  }
}

}  // namespace spooler
