// The client side of the printer port: one connection to PrinterPortServer
// per open port, as a kernel handle of its own kind.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

class PrinterPortClient final : public KernelObject {
 public:
  explicit PrinterPortClient(int fd) : fd_(fd) {}
  ~PrinterPortClient() override {
    NoInterruptScope noInterrupt;
    if (fd_ >= 0) ::close(fd_);
  }

  BOOL Close() override {
    NoInterruptScope noInterrupt;
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return TRUE;
  }

  // One request and its answer. Returns the error code of the answer, or
  // ERROR_BROKEN_PIPE when the link failed; the answer's data goes to
  // `reply`.
  DWORD Exchange(const std::vector<BYTE>& request, std::vector<BYTE>* reply) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return ERROR_BROKEN_PIPE;
    }
    std::vector<BYTE> answer(prnport::kMaxPacket);
    ssize_t n;
    do {
      n = ::recv(fd_, answer.data(), answer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 4) return ERROR_BROKEN_PIPE;
    DWORD error = 0;
    std::memcpy(&error, answer.data(), 4);
    if (reply != nullptr) reply->assign(answer.begin() + 4, answer.begin() + n);
    return error;
  }

 private:
  std::mutex mutex_;
  int fd_;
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
    DWORD error = client->Exchange(host::Request(host::prnport::kOpSend, bytes + done, chunk), nullptr);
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
