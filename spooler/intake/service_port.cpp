/*
 * A single thread accepts connections on the service port and serves them one after another.
 * ReceiveRequest gathers a request into a fixed block, ServeServiceRequest builds the reply and
 * then changes the peer list, and the reply is sent before the connection closes. Because no two
 * requests overlap, one static block is enough for all of them.
 */
#include "spooler/intake/service_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/net/winsock.h"
#include "spooler/base/event_log.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/status_display.h"
#include "spooler/intake/peer_delivery.h"

namespace spooler {

PLOVEN_USE_WINSOCK;

namespace {

// Longest log line the read-out takes; the rest of a longer line is cut.
constexpr std::size_t kLogLineLimit = 254;

// Closes its socket on each way out of the scope, including continue and return. One closer per
// socket: a copy would close it a second time.
struct SocketCloser {
  SOCKET s;
  ~SocketCloser() {
    ce::host::NoInterruptScope uninterrupted;
    ce::closesocket(s);
  }
};

// False for a time-out and for a select error alike. The time is split into seconds and
// microseconds: 500 ms becomes 0 s and 500000 us.
bool WaitReadable(SOCKET s, ce::DWORD ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  const timeval limit{static_cast<ce::LONG>(ms / 1000), static_cast<ce::LONG>((ms % 1000) * 1000)};
  return ce::select(0, &readable, nullptr, nullptr, &limit) > 0;
}

// The frame's size once its length field has come (0 before).
std::size_t FrameSize(const unsigned char* request, std::size_t size) {
  if (size < 10) return 0;
  // Ten bytes before the data and the closing 04 make 11. Length bytes 01 02 mean 258 bytes of
  // data, so the frame is whole at 269.
  return 11 + (request[7] << 8 | request[8]);
}

// One request: what comes until the frame is whole, the block is full, the
// host closes, or the line stays quiet. False when nothing usable came.
bool ReceiveRequest(SOCKET connection, unsigned char* block, std::size_t* size) {
  *size = 0;
  ce::DWORD limit = kServiceFirstByteMs;
  while (*size < kServiceBlock) {
    // The first wait is the long one; after each piece the short limit starts anew. A time-out
    // keeps what has come, so an incomplete request is still served.
    if (!WaitReadable(connection, limit)) break;
    const int n = ce::recv(connection, reinterpret_cast<char*>(block) + *size,
                           static_cast<int>(kServiceBlock - *size), 0);
    // An error discards what came before it, whereas a host that closes its side (n == 0) still
    // has its bytes used.
    if (n == ce::SOCKET_ERROR) return false;
    if (n == 0) break;
    *size += static_cast<std::size_t>(n);
    const std::size_t whole = FrameSize(block, *size);
    if (whole != 0 && *size >= whole) break;
    limit = kServiceQuietMs;
  }
  return *size > 0;
}

// The two number bytes come from the request, so the host can match reply and request. The length
// goes high byte first: 260 bytes of data give 01 04.
std::string Frame(unsigned char high, unsigned char low, const std::string& data) {
  std::string frame;
  frame += '\x02';
  frame += static_cast<char>(high);
  frame += static_cast<char>(low);
  frame += '\x03';
  frame += '\0';
  frame += '\0';
  frame += '\x03';
  frame += static_cast<char>((data.size() >> 8) & 0xFF);
  frame += static_cast<char>(data.size() & 0xFF);
  frame += '\x03';
  frame += data;
  frame += '\x04';
  return frame;
}

std::string PeerListReply() {
  std::string data;
  for (const PeerEntry& peer : PeerList()) {
    char line[64];
    // The count is padded to two places, so 3 gives " 3" and the addresses line up below 100.
    std::snprintf(line, sizeof line, "%2u %s", peer.count, peer.address.c_str());
    data += line;
    data += '\0';
  }
  return data;
}

std::string AddressText(const sockaddr_in& address) {
  const auto& b = address.sin_addr.S_un.S_un_b;
  // Four numbers of three digits and three dots make 15 characters, plus the terminating zero.
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b.s_b1, b.s_b2, b.s_b3, b.s_b4);
  return text;
}

}  // namespace

std::string EventLogReply() {
  std::string data;
  std::FILE* log = ce::fopen(kEventLogPath, "rt");
  if (log == nullptr) return data;
  std::string line;
  bool ended = false;
  // data grows by whole lines, so the size test cannot cut one short. The most it can reach is
  // 4000 + 254 + 1 = 4255 bytes.
  while (!ended && data.size() <= kLogReplyLimit) {
    const int c = std::fgetc(log);
    ended = c == EOF;
    if (!ended && c != '\n') {
      // Characters past the limit are read and discarded, so the next line still starts in the
      // right place.
      if (line.size() < kLogLineLimit) line.push_back(static_cast<char>(c));
      continue;
    }
    // A last line without a line feed is still taken; after a final line feed there is nothing
    // left to add.
    if (ended && line.empty()) break;
    if (line.rfind("BROD", 0) != 0 && line.rfind("TIME", 0) != 0) {
      data += line;
      data += '\0';
    }
    line.clear();
  }
  std::fclose(log);
  return data;
}

std::string ServeServiceRequest(const unsigned char* request, std::size_t size, const std::string& peer) {
  // The block is read as the device reads it: what did not come is zero.
  unsigned char head[10] = {};
  std::memcpy(head, request, std::min<std::size_t>(size, sizeof head));
  const int command = head[5];
  const std::size_t declared = head[7] << 8 | head[8];
  // A declared length beyond what came is reduced to what came: 100 declared in a request of 30
  // bytes gives 20.
  const std::size_t length = std::min(declared, size > 10 ? size - 10 : 0);
  std::string data;
  // Commands other than 5 and 6 are answered with an empty data part, which serves as their
  // confirmation.
  if (command == 5) data = PeerListReply();
  if (command == 6) data = EventLogReply();
  const std::string reply = Frame(head[1], head[2], data);

  std::string text(reinterpret_cast<const char*>(request) + std::min<std::size_t>(size, 10), length);
  text = text.substr(0, text.find('\0'));
  // With no data the request is about its sender: command 2 with length 0 adds the calling host,
  // command 3 removes it.
  if (length == 0) text = peer;
  if (command == 2) AddPeers(text);
  if (command == 3) RemovePeers(text);
  if (command == 4) ClearPeers();
  return reply;
}

ce::DWORD ListenTCP3851Proc(void*) {
  const SOCKET listener = ce::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == ce::INVALID_SOCKET) {
    WriteLog("ERR ", "Exit Thread ListenTCP3851Proc");
    return 18;
  }
  const SocketCloser closeListener{listener};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServicePort);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ce::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // As many queued connections as the platform allows (see the raw print port).
  ce::listen(listener, ce::SOMAXCONN);

  static unsigned char block[kServiceBlock];
  while (!shared.bTerminate) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    const timeval limit{1000, 1};
    const int ready = ce::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == 0) continue;
    if (ready == ce::SOCKET_ERROR) {
      // Keeps a lasting select error from turning the loop into a busy one.
      ce::Sleep(100);
      continue;
    }
    sockaddr_in peer{};
    int peerLength = sizeof peer;
    const SOCKET connection = ce::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (connection == ce::INVALID_SOCKET) continue;
    const SocketCloser closeConnection{connection};
    ShowStatusLine(ByLanguage(u"SEND TO 3851", u"ОТПРАВКА НА 3851"));
    std::size_t size = 0;
    std::memset(block, 0, sizeof block);
    if (ReceiveRequest(connection, block, &size)) {
      // The reply is built before the list changes: a new entry shows in the
      // next list request.
      const std::string reply = ServeServiceRequest(block, size, AddressText(peer));
      ce::send(connection, reply.data(), static_cast<int>(reply.size()), 0);
    }
    ShowStatusLine(ReadyText());
  }
  return 18;
}

}  // namespace spooler
