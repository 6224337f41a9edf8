/*
 * Sends blocks of bytes over TCP, either framed to each address of a list or unchanged to one
 * relay host, and keeps that list in memory and in a text file. A delivery copies the list under
 * PeerLock, talks to the peers without the lock, then takes it again to raise the counts and save
 * them. A failed connect leaves its reason in the thread's last error, which callers read before
 * making another call. Saved entries take part only once LoadPeerList has run.
 */
#include "spooler/intake/peer_delivery.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/net/winsock.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "spooler/base/event_log.h"
#include "spooler/intake/intake_state.h"

namespace spooler {

namespace {

constexpr char16_t kDeviceKey[] = u"Software\\PLOVEN\\Device";

// Serialises the service port, the UDP service and the serial thread on the
// peer list and the relay address (intake.peers, intake.relayAddress).
std::mutex& PeerLock() {
  // The mutex is not recursive, so a function holding it must not call another one here that
  // locks; saving under the lock therefore goes through SaveLocked, not SavePeerList.
  static std::mutex lock;
  return lock;
}

// Splits at every byte up to 0x20, so blanks, tabs and line ends all separate. The unsigned cast
// keeps bytes from 0x80 up inside a word where char is signed. Empty words are dropped, which lets
// AddPeers read word[0] unchecked.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Writes the list; the caller holds the lock.
void SaveLocked(const std::vector<PeerEntry>& peers) {
  ce::host::NoInterruptScope uninterrupted;
  std::FILE* file = ce::fopen(kPeerListPath, "w+t");
  if (file == nullptr) return;
  for (const PeerEntry& peer : peers) std::fprintf(file, "%u %s\n", peer.count, peer.address.c_str());
  std::fclose(file);
}

std::string RegistryRelayHost() {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kDeviceKey, 0, ce::KEY_READ, &key) !=
      static_cast<ce::LONG>(ce::ERROR_SUCCESS)) {
    return kDefaultRelayHost;
  }
  char16_t value[64] = {};
  // One character of the zeroed buffer is held back, 126 of its 128 bytes being offered, so the
  // text ends in a zero even if the registry holds it without one.
  ce::DWORD type = 0, size = sizeof value - sizeof(char16_t);
  const ce::LONG rc =
      ce::RegQueryValueExW(key, kRelayHostValue, nullptr, &type, reinterpret_cast<ce::BYTE*>(value), &size);
  ce::RegCloseKey(key);
  if (rc != static_cast<ce::LONG>(ce::ERROR_SUCCESS) || type != ce::REG_SZ || value[0] == 0) {
    return kDefaultRelayHost;
  }
  return ce::text::Utf8FromWide(value).substr(0, kPeerAddressCapacity);
}

struct SocketCloser {
  ce::SOCKET s;
  ~SocketCloser() {
    ce::host::NoInterruptScope uninterrupted;
    ce::closesocket(s);
  }
};

void LogError(const char* format, const std::string& address) {
  char text[128];
  std::snprintf(text, sizeof text, format, address.c_str());
  WriteLog("ERR ", Cp1251(text));
}

// Time-outs are logged by their last two digits: 10035, which ConnectWithTimeout sets when the
// wait runs out, becomes "Timeout 35". An unreachable host gets two entries, the number and then
// the address.
void LogConnectFailure(int error, const std::string& address) {
  char text[64];
  if (error == ce::WSAEWOULDBLOCK || error == ce::WSAETIMEDOUT) {
    std::snprintf(text, sizeof text, "Timeout %u", static_cast<unsigned>(error % 100));
    WriteLog("ERR ", text);
  } else if (error == ce::WSAEADDRNOTAVAIL) {
    LogError("адрес плохой: %s", address);
  } else {
    std::snprintf(text, sizeof text, "sock err %u", static_cast<unsigned>(error));
    WriteLog("ERR ", text);
    if (error == ce::WSAEHOSTUNREACH) LogError("no rout to host: %s", address);
  }
}

// Waits for the peer's answer: seven looks at what is readable, 1, 101 …
// 601 ms apart. Returns the answer code, or false with the failure logged.
bool ReceiveAnswer(ce::SOCKET s, const std::string& address, int* code) {
  // The sleeps add up to 1 + 101 + … + 601 = 2107 ms, about what a silent peer costs a delivery. A
  // failing ioctlsocket leaves the loop and is logged as no answer.
  for (int k = 1; k <= 7; ++k) {
    ce::u_long readable = 0;
    if (ce::ioctlsocket(s, ce::FIONREAD, &readable) != 0) break;
    if (readable > 0) {
      char answer[16];
      const int n = ce::recv(s, answer, sizeof answer, 0);
      // The code sits in bytes 4 and 5, so fewer than six bytes cannot hold it. A failed recv
      // returns -1 and ends here as well.
      if (n < 6) {
        LogError("Плохой ответ: %s", address);
        return false;
      }
      *code = static_cast<signed char>(answer[4]) * 256 + static_cast<signed char>(answer[5]);
      return true;
    }
    ce::Sleep(static_cast<ce::DWORD>(1 + 100 * (k - 1)));
  }
  LogError("Нет ответа: %s", address);
  return false;
}

// Delivers one frame to one peer; true when the peer answered.
bool DeliverTo(const PeerEntry& peer, const void* data, std::size_t length, bool* noSocket) {
  const SocketCloser socket{ce::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  if (socket.s == ce::INVALID_SOCKET) {
    WriteLog("ERR ", "INVALID_SOCKET!");
    *noSocket = true;
    return false;
  }
  if (!ConnectWithTimeout(socket.s, ce::inet_addr(peer.address.c_str()), kPeerPort, kDeliveryConnectMs)) {
    LogConnectFailure(static_cast<int>(ce::GetLastError()), peer.address);
    return false;
  }
  const std::string frame = DeliveryFrame(peer.count, data, length);
  if (ce::send(socket.s, frame.data(), static_cast<int>(frame.size()), 0) != static_cast<int>(frame.size())) {
    LogError(ce::WSAGetLastError() == ce::WSAECONNRESET ? "10054-НЕТ СВЯЗИ: %s" : "SEND ERROR: %s",
             peer.address);
    return false;
  }
  int code = 0;
  if (!ReceiveAnswer(socket.s, peer.address, &code)) return false;
  // The data's bytes go into the line as they came.
  WriteLog("OK  ", "BC " + TextForLog(data, length) + Cp1251(" доставлен ") + peer.address +
                       Cp1251(", код=") + std::to_string(static_cast<unsigned>(code)));
  return true;
}

void ShowRelayError(const char16_t* text, const char16_t* caption) {
  ce::MessageBoxW(nullptr, text, caption, ce::MB_OK);
}

}  // namespace

void LoadPeerList() {
  std::lock_guard lock(PeerLock());
  intake.peers.clear();
  std::FILE* file = ce::fopen(kPeerListPath, "rt");
  if (file == nullptr) return;
  char line[128];
  // Capacity is tested before reading, so nothing past the sixteenth entry is taken. fgets takes
  // at most 126 characters; the rest of a longer line is parsed as a line of its own.
  while (intake.peers.size() < kPeerCapacity && std::fgets(line, sizeof line - 1, file) != nullptr) {
    unsigned count = 0;
    char address[128] = {};
    if (std::sscanf(line, "%u %127s", &count, address) != 2) continue;
    intake.peers.push_back({count, std::string(address).substr(0, kPeerAddressCapacity)});
  }
  std::fclose(file);
}

void SavePeerList() {
  std::lock_guard lock(PeerLock());
  SaveLocked(intake.peers);
}

void AddPeers(const std::string& text) {
  std::lock_guard lock(PeerLock());
  bool added = false;
  for (const std::string& word : Words(text)) {
    if (word[0] < '0' || word[0] > '9') continue;
    // Cut before the comparison, so that an overlong word sent twice matches its stored form and
    // is not added again.
    const std::string address = word.substr(0, kPeerAddressCapacity);
    bool known = false;
    for (const PeerEntry& peer : intake.peers) known = known || peer.address == address;
    if (known) continue;
    // Tested after the duplicate check: a known address sent to a full list is no failure. The
    // break still reaches the save below.
    if (intake.peers.size() >= kPeerCapacity) {
      WriteLog("FAIL", "IP address List if full");
      break;
    }
    intake.peers.push_back({1, address});
    added = true;
  }
  if (added) SaveLocked(intake.peers);
}

void RemovePeers(const std::string& text) {
  std::lock_guard lock(PeerLock());
  bool removed = false;
  for (const std::string& word : Words(text)) {
    // erase_if stands left of the ||, so it runs for every word; the other way round, the first
    // hit would short-circuit the removal of later words.
    removed = std::erase_if(intake.peers, [&](const PeerEntry& peer) { return peer.address == word; }) > 0 ||
              removed;
  }
  if (removed) SaveLocked(intake.peers);
}

void ClearPeers() {
  std::lock_guard lock(PeerLock());
  intake.peers.clear();
  const std::u16string path = ce::text::WideFromCp1251(kPeerListPath);
  ce::DeleteFileW(path.c_str());
}

std::vector<PeerEntry> PeerList() {
  std::lock_guard lock(PeerLock());
  return intake.peers;
}

void ResetPeerList() {
  std::lock_guard lock(PeerLock());
  intake.peers.clear();
  intake.relayAddress.clear();
}

std::string RelayAddress() {
  {
    // The lock covers just the look at the claimed address; the registry is read after its
    // release. An empty string means unclaimed, so setting one brings the registry's host back.
    std::lock_guard lock(PeerLock());
    if (!intake.relayAddress.empty()) return intake.relayAddress;
  }
  return RegistryRelayHost();
}

void SetRelayAddress(const std::string& address) {
  std::lock_guard lock(PeerLock());
  intake.relayAddress = address.substr(0, kPeerAddressCapacity);
}

std::string DeliveryFrame(std::uint32_t count, const void* data, std::size_t length) {
  std::string frame;
  frame += '\x02';
  // Only the low 16 bits of the count travel: 65537 goes out as 00 01. Count 5 with "abc" gives 02
  // 00 05 03 00 01 03 00 03 03 61 62 63 04, ten bytes of head, the data and the end byte.
  frame += static_cast<char>((count >> 8) & 0xFF);
  frame += static_cast<char>(count & 0xFF);
  frame += "\x03";
  // Added as a character, since a string literal starting with 00 would append nothing.
  frame += '\0';
  frame += "\x01\x03";
  frame += static_cast<char>((length >> 8) & 0xFF);
  frame += static_cast<char>(length & 0xFF);
  frame += '\x03';
  frame.append(static_cast<const char*>(data), length);
  frame += '\x04';
  return frame;
}

bool ConnectWithTimeout(ce::UINT_PTR socket, ce::ULONG address, int port, ce::DWORD milliseconds) {
  ce::u_long on = 1, off = 0;
  ce::ioctlsocket(socket, ce::FIONBIO, &on);
  ce::sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ce::htons(static_cast<ce::u_short>(port));
  to.sin_addr.s_addr = address;
  bool made = ce::connect(socket, reinterpret_cast<const ce::sockaddr*>(&to), sizeof to) == 0;
  if (!made && ce::WSAGetLastError() == ce::WSAEWOULDBLOCK) {
    ce::fd_set writable, failed;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    const ce::timeval limit{static_cast<ce::LONG>(milliseconds / 1000),
                            static_cast<ce::LONG>((milliseconds % 1000) * 1000)};
    const int ready = ce::select(0, nullptr, &writable, &failed, &limit);
    made = ready > 0 && FD_ISSET(socket, &writable);
    // A refused connection is reported at once with its own reason, not
    // after the whole wait as a time-out.
    if (!made && ready > 0 && FD_ISSET(socket, &failed)) {
      int error = 0;
      int size = sizeof error;
      ce::getsockopt(socket, ce::SOL_SOCKET, ce::SO_ERROR, reinterpret_cast<char*>(&error), &size);
      ce::WSASetLastError(error != 0 ? error : ce::WSAECONNREFUSED);
    } else if (!made) {
      ce::WSASetLastError(ce::WSAEWOULDBLOCK);
    }
  }
  // Restoring blocking mode may overwrite the last error, so the reason is saved across the call.
  // GetLastError also returns what WSASetLastError stored.
  const ce::DWORD reason = ce::GetLastError();
  ce::ioctlsocket(socket, ce::FIONBIO, &off);
  ce::SetLastError(reason);
  return made;
}

void DeliverBlock(const void* data, std::size_t length) {
  // The deliveries take seconds: they run on a copy, and the counts are
  // written back to the entries still in the list.
  const std::vector<PeerEntry> peers = PeerList();
  if (peers.empty()) return;
  std::vector<std::string> answered;
  for (const PeerEntry& peer : peers) {
    bool noSocket = false;
    if (DeliverTo(peer, data, length, &noSocket)) answered.push_back(peer.address);
    if (noSocket) return;
  }
  if (answered.empty()) return;
  std::lock_guard lock(PeerLock());
  // Matched by address and not by position, since hosts may have added or removed entries
  // meanwhile; a peer removed during delivery is not brought back.
  for (PeerEntry& peer : intake.peers) {
    for (const std::string& address : answered) {
      if (peer.address == address) ++peer.count;
    }
  }
  SaveLocked(intake.peers);
}

void RelayBlock(const void* data, std::size_t length) {
  const SocketCloser socket{ce::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  if (socket.s == ce::INVALID_SOCKET) {
    ShowRelayError(u"INVALID_SOCKET!", u"Error!");
    return;
  }
  const std::string address = RelayAddress();
  if (!ConnectWithTimeout(socket.s, ce::inet_addr(address.c_str()), kRelayPort, kDeliveryConnectMs)) {
    // Of the connect failures just this one shows a box; a time-out or a refusal ends the call
    // quietly.
    if (ce::GetLastError() == static_cast<ce::DWORD>(ce::WSAEADDRNOTAVAIL))
      ShowRelayError(u"адрес плохой", u"10049");
    return;
  }
  const int n = static_cast<int>(length);
  if (ce::send(socket.s, static_cast<const char*>(data), n, 0) != n) {
    if (ce::WSAGetLastError() == ce::WSAECONNRESET) {
      ShowRelayError(u"НЕТ СВЯЗИ!", u"10054");
    } else {
      ShowRelayError(u"SEND ERROR", u"!");
    }
  }
}

std::string TextForLog(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  // Read as unsigned, so Cyrillic bytes from 0x80 up are kept and not taken for control
  // characters. One byte gives one: "a", CR, LF, "b" becomes "a", two blanks, "b".
  for (std::size_t i = 0; i < length && bytes[i] != 0; ++i) {
    text.push_back(bytes[i] < ' ' ? ' ' : static_cast<char>(bytes[i]));
  }
  return text;
}

}  // namespace spooler
