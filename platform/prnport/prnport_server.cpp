// The port side of the printer port, in ploven-device: each connection
// opens a port of the device manager and moves copies of the bytes between
// the socket and the port.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devmgr/devmgr.h"
#include "platform/kernel/kernel.h"
#include "platform/prnport/port_protocol.h"
#include "platform/prnport/prnport.h"

namespace ce::host {
namespace {

constexpr DWORD IOCTL_PARALLEL_STATUS = 0x00160018;
constexpr DWORD kAccessReadWrite = 0xC0000000;

void Answer(int fd, DWORD error, const void* data = nullptr, std::size_t size = 0) {
  std::vector<BYTE> packet(4 + size);
  std::memcpy(packet.data(), &error, 4);
  if (size > 0) std::memcpy(packet.data() + 4, data, size);
  ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

DWORD ReadValue(const std::vector<BYTE>& request, std::size_t length) {
  DWORD value = 0;
  if (length >= 5) std::memcpy(&value, request.data() + 1, 4);
  return value;
}

}  // namespace

struct PrinterPortServer::Impl {
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done = false;
  };

  std::string socketPath;
  DWORD stallTimeoutMs = kDefaultStallTimeoutMs;
  int listenFd = -1;
  int wakePipe[2] = {-1, -1};
  std::thread acceptThread;
  std::mutex mutex;
  std::list<Connection> connections;
  std::atomic<bool> stopped = false;

  void AcceptLoop();
  void Serve(Connection& connection);
  DWORD Send(HANDLE port, const BYTE* bytes, std::size_t count);
  void Reap(bool all);
};

void PrinterPortServer::Impl::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex);
    Reap(false);
    Connection& connection = connections.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([this, &connection] { Serve(connection); });
  }
}

// Joins the threads of finished connections (all of them when stopping)
// and closes their sockets.
void PrinterPortServer::Impl::Reap(bool all) {
  for (auto it = connections.begin(); it != connections.end();) {
    if (all || it->done) {
      if (it->thread.joinable()) it->thread.join();
      ::close(it->fd);
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

DWORD PrinterPortServer::Impl::Send(HANDLE port, const BYTE* bytes, std::size_t count) {
  auto lastProgress = std::chrono::steady_clock::now();
  while (count > 0) {
    DWORD written = 0;
    if (!WriteDevice(port, bytes, static_cast<DWORD>(count), &written)) return ERROR_WRITE_FAULT;
    if (written > count) return ERROR_WRITE_FAULT;
    bytes += written;
    count -= written;
    if (count == 0) break;
    if (written > 0) {
      lastProgress = std::chrono::steady_clock::now();
      continue;
    }
    // The port takes nothing for now (its ring is full, or the engine is
    // unreachable for an immediate command): try again shortly.
    if (stopped ||
        std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(stallTimeoutMs)) {
      NKDbgPrintfW(u"PRNPORT: port stalled, %u bytes not sent\r\n", static_cast<unsigned>(count));
      return ERROR_WRITE_FAULT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ERROR_SUCCESS;
}

void PrinterPortServer::Impl::Serve(Connection& connection) {
  const int fd = connection.fd;
  HANDLE port = INVALID_HANDLE_VALUE;
  std::vector<BYTE> request(prnport::kMaxPacket);
  for (;;) {
    ssize_t n = ::recv(fd, request.data(), request.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t length = static_cast<std::size_t>(n);
    const BYTE op = request[0];
    if (op == prnport::kOpOpen) {
      if (port != INVALID_HANDLE_VALUE) {
        Answer(fd, ERROR_ALREADY_EXISTS);
        continue;
      }
      std::u16string name((length - 1) / 2, u'\0');
      std::memcpy(name.data(), request.data() + 1, name.size() * 2);
      port = OpenDevice(name.c_str(), kAccessReadWrite, 0, 0);
      Answer(fd, port == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS);
      continue;
    }
    if (port == INVALID_HANDLE_VALUE) {
      Answer(fd, ERROR_INVALID_HANDLE);
      continue;
    }
    switch (op) {
      case prnport::kOpSend:
        Answer(fd, Send(port, request.data() + 1, length - 1));
        break;
      case prnport::kOpRecv: {
        DWORD count = std::min<DWORD>(ReadValue(request, length), prnport::kMaxRecv);
        std::vector<BYTE> data(count);
        DWORD read = 0;
        if (ReadDevice(port, data.data(), count, &read)) {
          Answer(fd, ERROR_SUCCESS, data.data(), std::min(read, count));
        } else {
          Answer(fd, ERROR_READ_FAULT);
        }
        break;
      }
      case prnport::kOpInfo: {
        DWORD status = 0, returned = 0;
        if (DeviceIoControl(port, IOCTL_PARALLEL_STATUS, nullptr, 0, &status, sizeof(status), &returned,
                            nullptr)) {
          Answer(fd, ERROR_SUCCESS, &status, sizeof(status));
        } else {
          Answer(fd, ERROR_NOT_SUPPORTED);
        }
        break;
      }
      default:
        Answer(fd, ERROR_INVALID_FUNCTION);
        break;
    }
  }
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  connection.done = true;
}

std::unique_ptr<PrinterPortServer> PrinterPortServer::Start(const std::string& socketPath,
                                                            DWORD stallTimeoutMs) {
  auto impl = std::make_unique<Impl>();
  impl->socketPath = socketPath;
  impl->stallTimeoutMs = stallTimeoutMs;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) {
    NKDbgPrintfW(u"PRNPORT: socket path too long: %S\r\n", socketPath.c_str());
    return nullptr;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  impl->listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0 || ::pipe2(impl->wakePipe, O_CLOEXEC) != 0) {
    NKDbgPrintfW(u"PRNPORT: cannot make the socket: %S\r\n", std::strerror(errno));
    return nullptr;
  }
  // A socket left by a device that ended without cleaning up is replaced.
  ::unlink(socketPath.c_str());
  if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(impl->listenFd, 8) != 0) {
    NKDbgPrintfW(u"PRNPORT: cannot listen on %S: %S\r\n", socketPath.c_str(), std::strerror(errno));
    ::close(impl->listenFd);
    ::close(impl->wakePipe[0]);
    ::close(impl->wakePipe[1]);
    return nullptr;
  }
  ::chmod(socketPath.c_str(), 0600);
  Impl* raw = impl.get();
  impl->acceptThread = std::thread([raw] { raw->AcceptLoop(); });
  return std::unique_ptr<PrinterPortServer>(new PrinterPortServer(std::move(impl)));
}

PrinterPortServer::PrinterPortServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PrinterPortServer::~PrinterPortServer() { Stop(); }

void PrinterPortServer::Stop() {
  if (impl_ == nullptr || impl_->stopped) return;
  impl_->stopped = true;
  const char wake = 1;
  (void)!::write(impl_->wakePipe[1], &wake, 1);
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& connection : impl_->connections) ::shutdown(connection.fd, SHUT_RDWR);
    impl_->Reap(true);
  }
  ::close(impl_->listenFd);
  ::close(impl_->wakePipe[0]);
  ::close(impl_->wakePipe[1]);
  ::unlink(impl_->socketPath.c_str());
}

}  // namespace ce::host
