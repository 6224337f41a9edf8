#include "spooler/intake/raw_print_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/net/winsock.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/status_display.h"
#include "spooler/base/upcalls.h"
#include "spooler/intake/intake_state.h"
#include "spooler/spool/control_frames.h"
#include "spooler/spool/remote_settings.h"
#include "spooler/spool/spool_store.h"
#include "spooler/spool/status_file.h"

namespace spooler {

PLOVEN_USE_WINSOCK;

namespace {

constexpr char16_t kKeyImagePath[] = u"\\keys.bmp";
constexpr char16_t kNetworkTempPathW[] = u"\\temp1";

// What a transfer brought: its size, the first three bytes, and whether it
// ended in an error.
struct Transfer {
  int total = 0;
  unsigned char head[3] = {};
  int headCount = 0;
  bool failed = false;
  bool nameEnded = false;  // a 00 came after the first byte
};

bool IsJobCarrier(unsigned char command) {
  return command == 't' || command == '*' || (command >= '1' && command <= '5');
}

// A control frame that a host sends and then waits for the answer to,
// without closing: it is complete at its first short receive.
bool IsAnsweredFrame(const Transfer& t) {
  if (t.headCount == 0) return false;
  switch (t.head[0]) {
    case 0x11:
      return true;
    case 0x0F:
      return t.nameEnded || t.total > static_cast<int>(kPrintServerNameCapacity) + 1;
    case 0x13:
      return t.headCount >= 2 && t.head[1] == 0x13;
    case 0x1B:
      return t.headCount >= 3 && t.head[1] == 0x1B && !IsJobCarrier(t.head[2]);
    default:
      return false;
  }
}

bool WaitReadable(SOCKET s, ce::DWORD ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval limit{static_cast<ce::LONG>(ms / 1000), static_cast<ce::LONG>((ms % 1000) * 1000)};
  return ce::select(0, &readable, nullptr, nullptr, &limit) > 0;
}

void TruncateTemp() {
  if (std::FILE* file = ce::fopen(kNetworkTempPath, "wb")) std::fclose(file);
  ce::Sleep(1);
}

void AppendTemp(const void* data, std::size_t n) {
  if (std::FILE* file = ce::fopen(kNetworkTempPath, "ab")) {
    std::fwrite(data, 1, n, file);
    std::fclose(file);
  }
  ce::Sleep(1);
}

// Up to `limit` bytes from the start of "\temp1".
std::vector<unsigned char> ReadTemp(std::size_t limit) {
  std::vector<unsigned char> bytes(limit);
  std::size_t n = 0;
  if (std::FILE* file = ce::fopen(kNetworkTempPath, "rb")) {
    n = std::fread(bytes.data(), 1, limit, file);
    std::fclose(file);
  }
  ce::Sleep(1);
  bytes.resize(n);
  return bytes;
}

Transfer ReceiveTransfer(SOCKET connection) {
  Transfer t;
  TruncateTemp();
  char block[kReceiveBlock];
  for (;;) {
    if (!WaitReadable(connection, t.total == 0 ? kFirstByteLimitMs : intake.nQuietLimitMs.load())) break;
    const int n = ce::recv(connection, block, sizeof block, 0);
    if (n == ce::SOCKET_ERROR) {
      t.failed = true;
      break;
    }
    if (n == 0) break;
    AppendTemp(block, static_cast<std::size_t>(n));
    for (int i = 0; i < n && t.headCount < 3; ++i)
      t.head[t.headCount++] = static_cast<unsigned char>(block[i]);
    if (!t.nameEnded) {
      const int from = t.total == 0 ? 1 : 0;
      t.nameEnded = std::find(block + std::min(from, n), block + n, '\0') != block + n;
    }
    t.total += n;
    if (n < kReceiveBlock && IsAnsweredFrame(t)) break;
  }
  return t;
}

void Reply(SOCKET connection, const void* data, std::size_t n) {
  ce::send(connection, static_cast<const char*>(data), static_cast<int>(n), 0);
}

void ReplyOk(SOCKET connection) { Reply(connection, "OK", 3); }

void AnswerNameQuery(SOCKET connection) {
  std::string reply(1, '\x11');
  reply += shared.szPrintServerName;
  reply.push_back('\0');
  Reply(connection, reply.data(), reply.size());
  ShowStatusLine(ReadyText());
}

void ChangeName(SOCKET connection) {
  const std::vector<unsigned char> frame = ReadTemp(kPrintServerNameCapacity + 2);
  std::string name;
  for (std::size_t i = 1; i < frame.size() && frame[i] != 0 && name.size() < kPrintServerNameCapacity; ++i) {
    name.push_back(static_cast<char>(frame[i]));
  }
  CopyToField(shared.szPrintServerName, name.c_str());
  WritePrintServerName();
  std::string reply(1, '\x0F');
  reply += shared.szPrintServerName;
  reply.push_back('\0');
  Reply(connection, reply.data(), reply.size());
  ShowStatusLine(ReadyText());
}

void AnswerSettingsQuery(SOCKET connection) {
  ce::BYTE reply[kSettingsReplySize];
  const int n = BuildSettingsReply(reply);
  Reply(connection, reply, static_cast<std::size_t>(n));
}

void InstallSettings(SOCKET connection, int total) {
  // The whole record, however many segments it came in, with room for the
  // two bytes the record's count adds.
  std::vector<unsigned char> record =
      ReadTemp(static_cast<std::size_t>(std::min(total, kSettingsRecordLimit)));
  const int n = static_cast<int>(record.size()) + 2;
  record.resize(record.size() + 2, 0);
  ReplyOk(connection);
  ApplyRemoteSettings(record.data(), n);
}

void TakeKeyImage() {
  ce::DeleteFileW(kKeyImagePath);
  ce::MoveFileW(kNetworkTempPathW, kKeyImagePath);
  upcalls.printKeyImage();
}

// Acts on a received transfer; true when it became a job or was answered.
bool ActOnTransfer(SOCKET connection, const Transfer& t) {
  std::vector<unsigned char> head = ReadTemp(3);
  const auto at = [&](std::size_t i) -> int { return i < head.size() ? head[i] : -1; };
  if (head.empty()) return false;

  switch (ClassifyFrame(head.data(), head.size())) {
    case ControlFrame::NameQuery:
      AnswerNameQuery(connection);
      return true;
    case ControlFrame::NameChange:
      ChangeName(connection);
      return true;
    case ControlFrame::SettingsQuery:
    case ControlFrame::SettingsDump:
      AnswerSettingsQuery(connection);
      return true;
    case ControlFrame::RemoteSettings:
      InstallSettings(connection, t.total);
      return true;
    case ControlFrame::DeviceCommand:
      // The job is stored before the answer, so that "OK" means it is spooled.
      if (at(2) == 't') {
        AppendTemp("", 1);
        SpoolFromTemp(3);
      } else if (at(2) == '*') {
        TakeKeyImage();
      } else if (at(2) >= '1' && at(2) <= '5') {
        SpoolFromTemp(0);
      }
      ReplyOk(connection);
      return true;
    case ControlFrame::ProgramImage:
    case ControlFrame::None:
      break;
  }
  // Print data: a job that starts with ESC, or one with no 00 among its
  // first bytes; anything else is dropped.
  if (at(0) == 0x1B || std::find(head.begin(), head.end(), 0) == head.end()) {
    SpoolFromTemp(0);
    return true;
  }
  return false;
}

struct SocketCloser {
  SOCKET s;
  ~SocketCloser() {
    ce::host::NoInterruptScope uninterrupted;
    ce::closesocket(s);
  }
};

void ServeConnection(SOCKET connection) {
  ShowStatusLine(ByLanguage(u"RECEIVE OVER IP", u"ПРИЕМ ЧЕРЕЗ IP"));
  const Transfer transfer = ReceiveTransfer(connection);
  const bool handled = !transfer.failed && transfer.total > 0 && ActOnTransfer(connection, transfer);
  // A connection that brought nothing leaves the ready text, not the
  // receiving one.
  if (!handled) ShowStatusLine(ReadyText());
}

}  // namespace

ce::DWORD ListenTCP9100Proc(void*) {
  const SOCKET listener = ce::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == ce::INVALID_SOCKET) {
    WriteLog("ERR ", "Exit Thread ListenTCP9100Proc");
    return 18;
  }
  // The port is given back however the thread ends (also when it is ended
  // by force at shut-down), so that a new thread of this process can listen.
  const SocketCloser closeListener{listener};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kRawPrintPort);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ce::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ce::listen(listener, 2);

  while (!shared.bTerminate) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    const timeval limit{1000, 1};
    const int ready = ce::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == 0) continue;
    if (ready == ce::SOCKET_ERROR) {
      // A broken listening socket must not spin the thread.
      ce::Sleep(100);
      continue;
    }
    const SOCKET connection = ce::accept(listener, nullptr, nullptr);
    if (connection == ce::INVALID_SOCKET) continue;
    const SocketCloser closeConnection{connection};
    ServeConnection(connection);
  }
  return 18;
}

}  // namespace spooler
