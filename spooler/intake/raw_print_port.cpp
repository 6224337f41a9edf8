#include "spooler/intake/raw_print_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/net/winsock.h"
#include "platform/registry/registry.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/status_display.h"
#include "spooler/base/upcalls.h"
#include "spooler/base/whole_file.h"
#include "spooler/intake/intake_state.h"
#include "spooler/spool/control_frames.h"
#include "spooler/spool/remote_settings.h"
#include "spooler/spool/spool_store.h"
#include "spooler/spool/status_file.h"

namespace spooler {

PLOVEN_USE_WINSOCK;

namespace {

constexpr char16_t kKeyImagePath[] = u"\\keys.bmp";
// How many connections are received at once; more wait in the backlog.
constexpr int kConnectionSlots = 16;
// A connection that has brought a transfer stays open this long for its
// next one.
constexpr ce::DWORD kIdleHoldMs = 60000;
// How long to wait before trying a port that could not be bound again.
constexpr ce::DWORD kBindRetryMs = 5000;

// What a transfer brought: its size (bounded), the first three bytes, and
// whether it ended in an error.
struct Transfer {
  std::uint64_t total = 0;    // bytes received, stored or not
  std::uint64_t dropped = 0;  // bytes beyond the job cap, received and thrown away
  unsigned char head[3] = {};
  int headCount = 0;
  bool failed = false;
  bool notStored = false;  // a write of the temporary file failed
  bool nameEnded = false;  // a 00 came after the first byte
};

// What became of a transfer.
enum class Outcome { kDropped, kHandled, kNotStored };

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
      return t.nameEnded || t.total > kPrintServerNameCapacity + 1;
    case 0x13:
      return t.headCount >= 2 && t.head[1] == 0x13;
    case 0x1B:
      return t.headCount >= 3 && t.head[1] == 0x1B && !IsJobCarrier(t.head[2]);
    default:
      return false;
  }
}

void TruncateTemp(const char* temp) {
  if (std::FILE* file = ce::fopen(temp, "wb")) std::fclose(file);
  ce::Sleep(1);
}

// False when the bytes could not all be written.
bool AppendTemp(const char* temp, const void* data, std::size_t n) {
  bool written = false;
  if (std::FILE* file = ce::fopen(temp, "ab")) {
    written = std::fwrite(data, 1, n, file) == n;
    written = std::fclose(file) == 0 && written;
  }
  ce::Sleep(1);
  return written;
}

// Up to `limit` bytes from the start of the temporary file.
std::vector<unsigned char> ReadTemp(const char* temp, std::size_t limit) {
  std::vector<unsigned char> bytes(limit);
  std::size_t n = 0;
  if (std::FILE* file = ce::fopen(temp, "rb")) {
    n = std::fread(bytes.data(), 1, limit, file);
    std::fclose(file);
  }
  ce::Sleep(1);
  bytes.resize(n);
  return bytes;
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

void ChangeName(SOCKET connection, const char* temp) {
  const std::vector<unsigned char> frame = ReadTemp(temp, kPrintServerNameCapacity + 2);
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

void InstallSettings(SOCKET connection, const char* temp, std::uint64_t total) {
  // The whole record, however many segments it came in, with room for the
  // two bytes the record's count adds.
  std::vector<unsigned char> record =
      ReadTemp(temp, static_cast<std::size_t>(std::min<std::uint64_t>(total, kSettingsRecordLimit)));
  const int n = static_cast<int>(record.size()) + 2;
  record.resize(record.size() + 2, 0);
  ReplyOk(connection);
  ApplyRemoteSettings(record.data(), n);
}

void TakeKeyImage(const char* temp) {
  ce::DeleteFileW(kKeyImagePath);
  const std::string path(temp);
  ce::MoveFileW(std::u16string(path.begin(), path.end()).c_str(), kKeyImagePath);
  upcalls.printKeyImage();
}

// Acts on a received transfer.
Outcome ActOnTransfer(SOCKET connection, const char* temp, const Transfer& t) {
  std::vector<unsigned char> head = ReadTemp(temp, 3);
  const auto at = [&](std::size_t i) -> int { return i < head.size() ? head[i] : -1; };
  if (head.empty()) return Outcome::kDropped;
  const auto spooled = [](unsigned number) { return number != 0 ? Outcome::kHandled : Outcome::kNotStored; };

  switch (ClassifyFrame(head.data(), head.size())) {
    case ControlFrame::NameQuery:
      AnswerNameQuery(connection);
      return Outcome::kHandled;
    case ControlFrame::NameChange:
      ChangeName(connection, temp);
      return Outcome::kHandled;
    case ControlFrame::SettingsQuery:
    case ControlFrame::SettingsDump:
      AnswerSettingsQuery(connection);
      return Outcome::kHandled;
    case ControlFrame::RemoteSettings:
      InstallSettings(connection, temp, t.total);
      return Outcome::kHandled;
    case ControlFrame::DeviceCommand: {
      // The job is stored before the answer, so that "OK" means it is spooled.
      Outcome outcome = Outcome::kHandled;
      if (at(2) == 't') {
        outcome = AppendTemp(temp, "", 1) ? spooled(SpoolFromFile(temp, 3)) : Outcome::kNotStored;
      } else if (at(2) == '*') {
        TakeKeyImage(temp);
      } else if (at(2) >= '1' && at(2) <= '5') {
        outcome = spooled(SpoolFromFile(temp, 0));
      }
      if (outcome == Outcome::kHandled) ReplyOk(connection);
      return outcome;
    }
    case ControlFrame::ProgramImage:
    case ControlFrame::None:
      break;
  }
  // Print data: a job that starts with ESC, or one with no 00 among its
  // first bytes; anything else is dropped.
  if (at(0) == 0x1B || std::find(head.begin(), head.end(), 0) == head.end()) {
    return spooled(SpoolFromFile(temp, 0));
  }
  return Outcome::kDropped;
}

void CloseSocket(SOCKET s) {
  ce::host::NoInterruptScope uninterrupted;
  ce::closesocket(s);
}

struct SocketCloser {
  SOCKET s;
  ~SocketCloser() { CloseSocket(s); }
};

// Whether a connection ends with a reset (RST) or a normal close. The host
// takes a normal close for "stored", so a connection is set to end with a
// reset from its accept on: should the spooler die holding it (with a job
// received but not yet stored), the host's stack resets it, not closes it.
// Only a connection that has nothing unstored is given the normal close.
void EndWithReset(SOCKET s, bool reset) {
  linger choice{};
  choice.l_onoff = reset ? 1 : 0;
  ce::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&choice), sizeof choice);
}

// One connection being received. Its transfers are collected in a
// temporary file of its own: "\temp1" for the first slot, "\temp1-N" for
// the others.
struct Connection {
  SOCKET socket = ce::INVALID_SOCKET;
  std::string temp;
  Transfer transfer;
  ce::DWORD since = 0;         // accepted, last data, or last transfer handled
  std::uint64_t activity = 0;  // order of the last accept or data among all connections
  bool served = false;         // a transfer of it was handled
  // A transfer of it could not be stored: the connection is reset, so that
  // the host sees that its data did not arrive.
  bool notStored = false;
};

// Milliseconds of the network's time. The waits for a host run in the
// host's time, as the socket timeouts do, also when the device runs at
// another speed: a host's pause is the same whatever the device's speed.
ce::DWORD NetworkMs() {
  return static_cast<ce::DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

std::string TempOfSlot(int slot) {
  return slot == 0 ? std::string(kNetworkTempPath)
                   : std::string(kNetworkTempPath) + "-" + std::to_string(slot);
}

// Closes the connection: normally when everything it brought was stored
// (or needed no storing), with a reset when a transfer of it could not be
// stored or is still in progress.
void CloseConnection(Connection& c) {
  EndWithReset(c.socket, c.notStored || c.transfer.total > 0);
  CloseSocket(c.socket);
  c.socket = ce::INVALID_SOCKET;
}

// Ends the connection's current transfer: acts on it and starts the next.
// False when the connection is to be closed (an answered frame or a
// failed transfer).
bool FinishTransfer(Connection& c) {
  const Transfer t = c.transfer;
  c.transfer = Transfer{};
  c.since = NetworkMs();
  if (t.dropped > 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Too big file: %llu bytes, %llu dropped",
                  static_cast<unsigned long long>(t.total), static_cast<unsigned long long>(t.dropped));
    WriteLog("ERR1", text);
  }
  if (t.notStored) {
    ReportStoreFailure("Transfer not stored", ENOSPC);
    c.notStored = true;
  }
  const Outcome outcome = t.failed || t.total == 0 || t.notStored
                              ? Outcome::kDropped
                              : ActOnTransfer(c.socket, c.temp.c_str(), t);
  // A transfer that brought nothing leaves the ready text, not the
  // receiving one (a store failure leaves its own).
  if (outcome == Outcome::kDropped && !t.notStored) ShowStatusLine(ReadyText());
  c.notStored = c.notStored || outcome == Outcome::kNotStored;
  c.served = c.served || outcome == Outcome::kHandled;
  TruncateTemp(c.temp.c_str());
  return !t.failed && !c.notStored && !IsAnsweredFrame(t);
}

// Takes what the connection brought; false when it is to be closed.
bool Receive(Connection& c) {
  char block[kReceiveBlock];
  const int n = ce::recv(c.socket, block, sizeof block, 0);
  if (n == ce::SOCKET_ERROR) {
    c.transfer.failed = true;
    FinishTransfer(c);
    return false;
  }
  if (n == 0) {
    if (c.transfer.total > 0) FinishTransfer(c);
    return false;
  }
  Transfer& t = c.transfer;
  if (t.total == 0) ShowStatusLine(ByLanguage(u"RECEIVE OVER IP", u"ПРИЕМ ЧЕРЕЗ IP"));
  // At most what a job can print is stored; the rest is received and
  // thrown away.
  const std::uint64_t room = t.total < kStoredJobLimit ? kStoredJobLimit - t.total : 0;
  const std::size_t keep =
      static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(n)));
  if (keep > 0 && !t.notStored) t.notStored = !AppendTemp(c.temp.c_str(), block, keep);
  t.dropped += static_cast<std::uint64_t>(n) - keep;
  for (int i = 0; i < n && t.headCount < 3; ++i) t.head[t.headCount++] = static_cast<unsigned char>(block[i]);
  if (!t.nameEnded) {
    const int from = t.total == 0 ? 1 : 0;
    t.nameEnded = std::find(block + std::min(from, n), block + n, '\0') != block + n;
  }
  t.total += static_cast<std::uint64_t>(n);
  c.since = NetworkMs();
  c.activity = ++intake.nConnectionActivity;
  if (n < kReceiveBlock && IsAnsweredFrame(t)) return FinishTransfer(c);
  return true;
}

// How long the connection may stay quiet now, from c.since.
ce::DWORD QuietAllowance(const Connection& c) {
  if (c.transfer.total > 0) return intake.nQuietLimitMs.load();
  return c.served ? kIdleHoldMs : kFirstByteLimitMs;
}

// Handles a connection that stayed quiet past its allowance; false when it
// is to be closed.
bool OnQuiet(Connection& c) {
  // A transfer the line went quiet in is complete; the connection stays
  // open, and what it sends later is its next transfer.
  if (c.transfer.total > 0) return FinishTransfer(c);
  return false;
}

}  // namespace

ce::DWORD RawPortQuietLimit() {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kIntakeSettingsKey, 0, ce::KEY_READ, &key) !=
      static_cast<ce::LONG>(ce::ERROR_SUCCESS)) {
    return kQuietLimitMs;
  }
  ce::DWORD value = 0, type = 0, size = sizeof value;
  const ce::LONG rc =
      ce::RegQueryValueExW(key, kQuietLimitValue, nullptr, &type, reinterpret_cast<ce::BYTE*>(&value), &size);
  ce::RegCloseKey(key);
  const bool set = rc == static_cast<ce::LONG>(ce::ERROR_SUCCESS) && type == ce::REG_DWORD && value > 0;
  return set ? value : kQuietLimitMs;
}

ce::DWORD ListenTCP9100Proc(void*) {
  intake.nQuietLimitMs = RawPortQuietLimit();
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
  // As many queued connections as the platform allows: the host's stack
  // accepts a connection (and its data) before the device does, so one
  // dropped from a short backlog is a job its sender believes delivered.
  // A port that cannot be had (another program holds it) is tried again
  // every few seconds; the first failure is logged.
  for (bool logged = false;
       ce::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
       ce::listen(listener, ce::SOMAXCONN) != 0;) {
    if (!logged) WriteLog("ERR ", "bind Fail " + std::to_string(ce::WSAGetLastError()));
    logged = true;
    if (shared.bTerminate) return 18;
    ce::Sleep(kBindRetryMs);
  }

  // Several connections are received at once, so that a silent or slow
  // host never holds the others back; their transfers are acted on one at
  // a time, on this thread.
  Connection slots[kConnectionSlots];
  struct SlotsCloser {
    Connection* slots;
    ~SlotsCloser() {
      for (int i = 0; i < kConnectionSlots; ++i)
        if (slots[i].socket != ce::INVALID_SOCKET) CloseConnection(slots[i]);
    }
  } closeSlots{slots};
  const auto close = [](Connection& c) { CloseConnection(c); };

  bool acceptFailing = false;
  while (!shared.bTerminate) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    const ce::DWORD now = NetworkMs();
    ce::DWORD wait = 1000;
    for (Connection& c : slots) {
      if (c.socket == ce::INVALID_SOCKET) continue;
      FD_SET(c.socket, &readable);
      const ce::DWORD passed = now - c.since;
      const ce::DWORD allowed = QuietAllowance(c);
      wait = std::min(wait, passed >= allowed ? 0 : allowed - passed);
    }
    const timeval limit{static_cast<ce::LONG>(wait / 1000), static_cast<ce::LONG>((wait % 1000) * 1000)};
    const int ready = ce::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == ce::SOCKET_ERROR) {
      // A broken listening socket must not spin the thread.
      ce::Sleep(100);
      continue;
    }
    for (Connection& c : slots) {
      if (c.socket == ce::INVALID_SOCKET) continue;
      if (FD_ISSET(c.socket, &readable)) {
        if (!Receive(c)) close(c);
      } else if (NetworkMs() - c.since >= QuietAllowance(c)) {
        if (!OnQuiet(c)) close(c);
      }
    }
    if (ready > 0 && FD_ISSET(listener, &readable)) {
      Connection* free = nullptr;
      for (Connection& c : slots)
        if (c.socket == ce::INVALID_SOCKET && free == nullptr) free = &c;
      if (free == nullptr) {
        // Every slot taken: the connection that has waited longest without
        // a transfer in progress makes room.
        Connection* idlest = nullptr;
        for (Connection& c : slots) {
          if (c.transfer.total == 0 && (idlest == nullptr || c.since - idlest->since > 0x7FFFFFFFu))
            idlest = &c;
        }
        if (idlest != nullptr) {
          close(*idlest);
          free = idlest;
        }
      }
      if (free != nullptr) {
        const SOCKET connection = ce::accept(listener, nullptr, nullptr);
        if (connection == ce::INVALID_SOCKET) {
          // A failing accept must not spin the thread.
          if (!acceptFailing) WriteLog("ERR ", "accept Fail " + std::to_string(ce::WSAGetLastError()));
          acceptFailing = true;
          ce::Sleep(100);
        } else {
          acceptFailing = false;
          EndWithReset(connection, true);
          free->socket = connection;
          free->temp = TempOfSlot(static_cast<int>(free - slots));
          free->transfer = Transfer{};
          free->since = NetworkMs();
          free->activity = ++intake.nConnectionActivity;
          free->served = false;
          free->notStored = false;
          TruncateTemp(free->temp.c_str());
        }
      }
    }
  }
  return 18;
}

}  // namespace spooler
