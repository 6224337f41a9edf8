// The client side of the printer port: one connection to PrinterPortServer
// per open port, as a kernel handle of its own kind. Sends are pipelined
// within a window (port_protocol.h); every other call waits for its answer,
// which comes after every send before it is done.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/prnport/port_protocol.h"
#include "platform/prnport/prnport.h"

namespace ce::host {
namespace {

std::mutex g_pathMutex;
std::string g_socketPath;
std::atomic<std::size_t> g_windowBytes = prnport::kDefaultWindowBytes;

class PrinterPortClient;
// Every open client of the process, for SettlePrinterPorts.
std::mutex g_clientsMutex;
std::vector<std::weak_ptr<PrinterPortClient>> g_clients;

class PrinterPortClient final : public KernelObject {
 public:
  explicit PrinterPortClient(int fd) : fd_(fd), answer_(prnport::kMaxPacket) {
    held_.reserve(prnport::kSendHeaderSize + prnport::kMaxSendChunk);
    held_.resize(prnport::kSendHeaderSize);
  }
  ~PrinterPortClient() override {
    NoInterruptScope noInterrupt;
    if (fd_ >= 0) ::close(fd_);
  }

  // Waits for the sends on their way, then closes the connection (and with
  // it the port).
  BOOL Close() override {
    NoInterruptScope noInterrupt;
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
      SettleLocked();
      ::close(fd_);
    }
    fd_ = -1;
    return TRUE;
  }

  // One request and its answer. Returns the error code of the answer, or
  // ERROR_BROKEN_PIPE when the link failed; the answer's data goes to
  // `reply`. The sends held are shipped first. A send that failed before
  // the answer came is reported instead of the answer.
  DWORD Exchange(const std::vector<BYTE>& request, std::vector<BYTE>* reply) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    if (DWORD failed = TakeFailure(); failed != ERROR_SUCCESS) return failed;
    DWORD error = ShipLocked(Window(), false) ? ExchangeLocked(request, reply) : ERROR_BROKEN_PIPE;
    if (DWORD failed = TakeFailure(); failed != ERROR_SUCCESS) return failed;
    return error;
  }

  // Hands over `count` bytes (at most kMaxSendChunk): held with the sends
  // before them until a batch is full, then shipped in one packet without
  // waiting for the port, unless the window is full. With a window of 0 it
  // waits for the port to take them. A send that failed earlier is reported
  // here instead, and these bytes are not sent.
  DWORD Send(const BYTE* bytes, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    if (DWORD failed = TakeFailure(); failed != ERROR_SUCCESS) return failed;
    const std::size_t window = Window();
    // A batch holds whole sends: the port parses whole blocks, and a send's
    // bytes are never split between packets.
    const std::size_t batch = std::clamp<std::size_t>(window / 4, 1, prnport::kMaxBatchBytes);
    if (held_.size() - prnport::kSendHeaderSize + count > batch && !ShipLocked(window, false)) {
      return ERROR_BROKEN_PIPE;
    }
    if (failure_ != ERROR_SUCCESS) return TakeFailure();
    held_.insert(held_.end(), bytes, bytes + count);
    if (window == 0 || held_.size() - prnport::kSendHeaderSize >= batch) {
      if (!ShipLocked(window, window == 0)) return ERROR_BROKEN_PIPE;
    }
    if (window == 0) {
      while (!inFlight_.empty()) {
        if (!ReadPacket()) return ERROR_BROKEN_PIPE;
      }
    }
    return TakeFailure();
  }

  // Waits until the port has taken or refused every send handed over.
  // Returns the error of a send that failed and was not reported yet (it is
  // reported now), else ERROR_SUCCESS.
  DWORD Settle() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return ERROR_SUCCESS;
    SettleLocked();
    return TakeFailure();
  }

 private:
  static std::size_t Window() { return g_windowBytes.load(std::memory_order_relaxed); }

  void SettleLocked() {
    // A flagged batch's acknowledgement also covers every send before it;
    // without one to wait for, a flush is answered after them all.
    if (!ShipLocked(Window(), true) || inFlight_.empty()) return;
    if (lastFlagged_ != sent_) {
      FlushLocked();
      return;
    }
    while (!inFlight_.empty() && ReadPacket() != 0) {
    }
  }

  // Ships the sends held as one packet, once the window has room for it
  // (or nothing else is on the way). A failure learnt while waiting drops
  // the batch, which was behind the failed send. False when the link broke.
  bool ShipLocked(std::size_t window, bool ackWanted) {
    const std::size_t count = held_.size() - prnport::kSendHeaderSize;
    if (count == 0) return true;
    while (!inFlight_.empty() &&
           (inFlightBytes_ + count > window || inFlight_.size() >= prnport::kMaxSendsInFlight)) {
      // Only a flagged send (or a flush) is acknowledged.
      const bool flaggedOnTheWay = static_cast<std::int32_t>(lastFlagged_ - done_) > 0;
      if (flaggedOnTheWay ? ReadPacket() == 0 : FlushLocked() == ERROR_BROKEN_PIPE) return false;
    }
    if (failure_ != ERROR_SUCCESS) {
      held_.resize(prnport::kSendHeaderSize);
      return true;
    }
    // Flagged often enough that a full window always holds a flagged send.
    unflaggedBytes_ += count;
    ++unflaggedSends_;
    const bool flag =
        ackWanted || unflaggedBytes_ >= window / 4 || unflaggedSends_ >= prnport::kMaxSendsInFlight / 4;
    if (flag) unflaggedBytes_ = unflaggedSends_ = 0;
    held_[0] = prnport::kOpSend;
    held_[1] = epoch_;
    held_[2] = flag ? prnport::kAckWanted : 0;
    ssize_t n;
    do {
      n = ::send(fd_, held_.data(), held_.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    held_.resize(prnport::kSendHeaderSize);
    if (n != static_cast<ssize_t>(prnport::kSendHeaderSize + count)) return false;
    inFlight_.push_back(count);
    inFlightBytes_ += count;
    ++sent_;
    if (flag) lastFlagged_ = sent_;
    return true;
  }

  DWORD FlushLocked() {
    static const std::vector<BYTE> flush = {prnport::kOpFlush};
    return ExchangeLocked(flush, nullptr);
  }

  DWORD ExchangeLocked(const std::vector<BYTE>& request, std::vector<BYTE>* reply) {
    ssize_t n;
    do {
      n = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(request.size())) return ERROR_BROKEN_PIPE;
    for (;;) {
      const ssize_t length = ReadPacket();
      if (length == 0) return ERROR_BROKEN_PIPE;
      if (answer_[0] != prnport::kAnswer) continue;
      DWORD error = 0;
      std::memcpy(&error, answer_.data() + 1, 4);
      if (reply != nullptr) {
        reply->assign(answer_.begin() + prnport::kServerHeaderSize, answer_.begin() + length);
      }
      return error;
    }
  }

  // Reads one packet of the server into answer_ and takes note of the sends
  // it says are done and of a failed one. Returns its length, 0 when the
  // link failed.
  ssize_t ReadPacket() {
    ssize_t n;
    do {
      n = ::recv(fd_, answer_.data(), answer_.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(prnport::kServerHeaderSize)) {
      // The link is gone: nothing on the way will be acknowledged.
      inFlight_.clear();
      inFlightBytes_ = 0;
      return 0;
    }
    DWORD error = 0;
    std::memcpy(&error, answer_.data() + 1, 4);
    std::memcpy(&done_, answer_.data() + 5, 4);
    // Sends still on the way: sent_ - done_ (both count from the open and
    // wrap together).
    const std::uint32_t waiting = sent_ - done_;
    while (inFlight_.size() > waiting) {
      inFlightBytes_ -= inFlight_.front();
      inFlight_.pop_front();
    }
    if (answer_[0] == prnport::kAcknowledge && error != ERROR_SUCCESS) {
      // The server drops what follows the failed send until sends come with
      // the next epoch.
      ++epoch_;
      if (failure_ == ERROR_SUCCESS) failure_ = error;
    }
    return n;
  }

  DWORD TakeFailure() {
    DWORD failure = failure_;
    failure_ = ERROR_SUCCESS;
    return failure;
  }

  std::mutex mutex_;
  int fd_;
  std::vector<BYTE> answer_;
  std::vector<BYTE> held_;            // send header, then the sends not shipped yet
  std::deque<std::size_t> inFlight_;  // sizes of the sends on their way, oldest first
  std::size_t inFlightBytes_ = 0;
  std::uint32_t sent_ = 0;         // sends made
  std::uint32_t done_ = 0;         // sends the server has done, as it last said
  std::uint32_t lastFlagged_ = 0;  // sent_ just after the last flagged send
  std::size_t unflaggedBytes_ = 0;
  std::size_t unflaggedSends_ = 0;
  BYTE epoch_ = 0;
  DWORD failure_ = ERROR_SUCCESS;  // a failed send not reported yet
};

std::vector<BYTE> Request(BYTE op, const void* data, std::size_t size) {
  std::vector<BYTE> request(1 + size);
  request[0] = op;
  if (size > 0) std::memcpy(request.data() + 1, data, size);
  return request;
}

std::vector<BYTE> Request(BYTE op, DWORD value) { return Request(op, &value, sizeof(value)); }

}  // namespace

std::string PrinterPortSocketPath() {
  std::lock_guard lock(g_pathMutex);
  return g_socketPath.empty() ? RunFolder() + "/prnport.sock" : g_socketPath;
}

void SetPrinterPortSocketPath(const std::string& socketPath) {
  std::lock_guard lock(g_pathMutex);
  g_socketPath = socketPath;
}

void SetPrinterPortWindow(std::size_t bytes) { g_windowBytes = bytes; }

bool SettlePrinterPorts() {
  std::vector<std::shared_ptr<PrinterPortClient>> clients;
  {
    std::lock_guard lock(g_clientsMutex);
    std::erase_if(g_clients, [](const auto& client) { return client.expired(); });
    for (const auto& client : g_clients) {
      if (auto open = client.lock()) clients.push_back(std::move(open));
    }
  }
  bool all = true;
  for (const auto& client : clients) {
    if (DWORD failed = client->Settle(); failed != ERROR_SUCCESS) {
      SetLastError(failed);
      all = false;
    }
  }
  return all;
}

}  // namespace ce::host

namespace ce {

using host::PrinterPortClient;

HANDLE PrinterOpen(LPCWSTR portName) {
  if (portName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = host::PrinterPortSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return INVALID_HANDLE_VALUE;
  }
  auto client = std::make_shared<PrinterPortClient>(fd);
  std::size_t length = std::char_traits<char16_t>::length(portName);
  DWORD error =
      client->Exchange(host::Request(host::prnport::kOpOpen, portName, length * sizeof(WCHAR)), nullptr);
  if (error != ERROR_SUCCESS) {
    client->Close();
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  {
    std::lock_guard lock(host::g_clientsMutex);
    host::g_clients.push_back(client);
  }
  return host::RegisterHandle(client);
}

BOOL PrinterSend(HANDLE port, const BYTE* bytes, DWORD count) {
  auto client = host::ObjectAs<PrinterPortClient>(port);
  if (client == nullptr) return FALSE;
  if (bytes == nullptr && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (DWORD done = 0; done < count;) {
    DWORD chunk = std::min<DWORD>(count - done, host::prnport::kMaxSendChunk);
    DWORD error = client->Send(bytes + done, chunk);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return FALSE;
    }
    done += chunk;
  }
  return TRUE;
}

BOOL PrinterRecv(HANDLE port, BYTE* buffer, DWORD count, DWORD* received) {
  if (received != nullptr) *received = 0;
  auto client = host::ObjectAs<PrinterPortClient>(port);
  if (client == nullptr) return FALSE;
  if (buffer == nullptr || received == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> reply;
  DWORD ask = std::min<DWORD>(count, host::prnport::kMaxRecv);
  DWORD error = client->Exchange(host::Request(host::prnport::kOpRecv, ask), &reply);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  DWORD n = std::min<DWORD>(static_cast<DWORD>(reply.size()), count);
  if (n > 0) std::memcpy(buffer, reply.data(), n);
  *received = n;
  return TRUE;
}

BOOL PrinterClose(HANDLE port) {
  if (host::ObjectAs<PrinterPortClient>(port) == nullptr) return FALSE;
  return CloseHandle(port);
}

BOOL GetPrinterInfo(HANDLE port, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  auto client = host::ObjectAs<PrinterPortClient>(port);
  if (client == nullptr) return FALSE;
  if (needed != nullptr) *needed = 4;
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (buffer == nullptr || size < 4) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::vector<BYTE> reply;
  DWORD error = client->Exchange(host::Request(host::prnport::kOpInfo, level), &reply);
  if (error != ERROR_SUCCESS || reply.size() < 4) {
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_BROKEN_PIPE);
    return FALSE;
  }
  std::memcpy(buffer, reply.data(), 4);
  return TRUE;
}

}  // namespace ce
