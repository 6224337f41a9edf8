/*
 * Serves one UDP datagram per socket: the thread makes and binds a socket, publishes it in
 * intake.sUdpServiceSocket, receives once, closes it and then acts on the datagram's first byte. A
 * name query gets a direct reply and a broadcast, each from its own short-lived socket. The
 * published handle is shared with CloseUdpServiceSocket, which may run on another thread, so both
 * sides close through CloseServiceSocket. To stop the thread, bTerminate must be set before that
 * close, or the loop opens another socket and waits again.
 */
#include "spooler/intake/udp_service.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/net/winsock.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/intake/intake_state.h"
#include "spooler/intake/peer_delivery.h"

namespace spooler {

PLOVEN_USE_WINSOCK;

namespace {

struct SocketCloser {
  SOCKET s;
  ~SocketCloser() {
    ce::host::NoInterruptScope uninterrupted;
    if (s != ce::INVALID_SOCKET) ce::closesocket(s);
  }
};

// The exchange decides who closes: when the service and a shut-down race for one handle, the loser
// finds INVALID_SOCKET and does nothing, so a handle number already reused is not closed.
void CloseServiceSocket(SOCKET s) {
  ce::host::NoInterruptScope uninterrupted;
  SOCKET expected = s;
  if (intake.sUdpServiceSocket.compare_exchange_strong(expected, ce::INVALID_SOCKET)) ce::closesocket(s);
}

std::string AddressText(const sockaddr_in& address) {
  const auto& b = address.sin_addr.S_un.S_un_b;
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b.s_b1, b.s_b2, b.s_b3, b.s_b4);
  return text;
}

// The name and its 00 to the sender's port 3834; any failure ends it silently.
void AnswerNameQuery(const sockaddr_in& from) {
  const SocketCloser reply{ce::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)};
  if (reply.s == ce::INVALID_SOCKET) return;
  sockaddr_in to = from;
  to.sin_port = htons(kUdpReplyPort);
  // Connecting a UDP socket sends nothing; it fixes the peer so that send needs no address.
  if (ce::connect(reply.s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return;
  ce::send(reply.s, shared.szPrintServerName, static_cast<int>(std::strlen(shared.szPrintServerName)) + 1, 0);
}

void Retry(const char* first) {
  WriteLog("ERR ", first);
  WriteLog("ERR ", "ThreadListen again");
  ce::Sleep(1000);
}

}  // namespace

void AnnounceName(const char* name) {
  const SocketCloser socket{ce::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)};
  if (socket.s == ce::INVALID_SOCKET) {
    WriteLog("ERR8", "Cannot create a socket");
    return;
  }
  const int on = 1;
  // Without SO_BROADCAST Winsock refuses a sendto to the broadcast address.
  if (ce::setsockopt(socket.s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) !=
      0) {
    WriteLog("ERR8", "Cannot create a BROADCAST socket");
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kUdpReplyPort);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  const int length = static_cast<int>(std::strlen(name)) + 1;
  const bool sent =
      ce::sendto(socket.s, name, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == length;
  if (sent) {
    WriteLog("BROD", name);
  } else {
    WriteLog("ERR8", "Cant send broadcast");
  }
}

ce::DWORD ListenUDP3835Proc(void*) {
  for (;;) {
    if (shared.bTerminate) {
      WriteLog("ERR ", "Exit Thread ListenUDP3835Proc");
      return 18;
    }
    const SOCKET s = ce::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == ce::INVALID_SOCKET) {
      Retry("Server~Fail to open the socket 2");
      continue;
    }
    intake.sUdpServiceSocket = s;
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = htons(kUdpServicePort);
    own.sin_addr.s_addr = htonl(INADDR_ANY);
    if (ce::bind(s, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
      CloseServiceSocket(s);
      Retry("bind Fail");
      continue;
    }
    // The extra byte is never received into, so the zeroed array stays terminated after a full
    // 512-byte datagram.
    char datagram[kDatagramBuffer + 1] = {};
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n = ce::recvfrom(s, datagram, static_cast<int>(kDatagramBuffer), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Read before the close, which may replace the thread's last error.
    const int error = ce::WSAGetLastError();
    CloseServiceSocket(s);
    // Zero is no error: an empty datagram is logged and then matches neither command.
    if (n < 0) {
      char text[32];
      std::snprintf(text, sizeof text, "err=%u", static_cast<unsigned>(error));
      WriteLog("ERR1", text);
      // A datagram too big for the buffer is no failure of the socket: the
      // service goes on at once, so that a flood of them cannot hold it up.
      if (error != ce::WSAEMSGSIZE) ce::Sleep(1000);
      continue;
    }
    const std::string sender = AddressText(from);
    char counted[32];
    std::snprintf(counted, sizeof counted, " (%u b)", static_cast<unsigned>(n));
    WriteLog("UDP ", "Receive port 3835 FROM:" + sender + " " +
                         TextForLog(datagram, static_cast<std::size_t>(n)) + counted);
    if (n > 0 && datagram[0] == '\x11') {
      AnswerNameQuery(from);
      AnnounceName(shared.szPrintServerName);
    } else if (n > 0 && datagram[0] == '\x12') {
      // The relay is the datagram's source address; bytes after the 12 are not looked at.
      SetRelayAddress(sender);
    }
  }
}

void CloseUdpServiceSocket() { CloseServiceSocket(intake.sUdpServiceSocket.load()); }

}  // namespace spooler
