// The port side of the printer port, in ploven-device: each connection
// opens a port of the device manager and moves copies of the bytes between
// the socket and the port.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

// One packet to the client: kind, error, the sends done so far, data.
void Reply(int fd, BYTE kind, DWORD error, std::uint32_t sendsDone, const void* data = nullptr,
           std::size_t size = 0) {
  BYTE header[prnport::kServerHeaderSize];
  header[0] = kind;
  std::memcpy(header + 1, &error, 4);
  std::memcpy(header + 5, &sendsDone, 4);
  iovec parts[2] = {{header, sizeof(header)}, {const_cast<void*>(data), size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = size > 0 ? 2 : 1;
  ::sendmsg(fd, &message, MSG_NOSIGNAL);
}

DWORD ReadValue(const std::vector<BYTE>& request, std::size_t length) {
  DWORD value = 0;
  if (length >= 5) std::memcpy(&value, request.data() + 1, 4);
  return value;
}

// A client that went away (its process ended, or was killed) leaves its
// connection hung up, whatever it sent before is still queued.
bool ClientGone(int fd, int timeoutMs) {
  pollfd hangup = {fd, 0, 0};
  int n;
  do {
    n = ::poll(&hangup, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (hangup.revents & (POLLHUP | POLLERR)) != 0;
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
  DWORD Send(int fd, HANDLE port, const BYTE* bytes, std::size_t count);
  void Reap();
  bool AnotherClientLeaving(const Connection& connection);
};

// True while a connection other than `connection` still holds its port
// though its client has gone (it is dropping what the client queued).
bool PrinterPortServer::Impl::AnotherClientLeaving(const Connection& connection) {
  std::lock_guard lock(mutex);
  for (const Connection& other : connections) {
    if (&other != &connection && !other.done && ClientGone(other.fd, 0)) return true;
  }
  return false;
}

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
    Reap();
    Connection& connection = connections.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([this, &connection] { Serve(connection); });
  }
}

// Joins the threads of finished connections and closes their sockets.
void PrinterPortServer::Impl::Reap() {
  for (auto it = connections.begin(); it != connections.end();) {
    if (it->done) {
      if (it->thread.joinable()) it->thread.join();
      ::close(it->fd);
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

// Writes the bytes to the port, waiting while it takes nothing. Returns
// ERROR_BROKEN_PIPE when the client went away meanwhile: nobody waits for
// the rest.
DWORD PrinterPortServer::Impl::Send(int fd, HANDLE port, const BYTE* bytes, std::size_t count) {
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
    if (ClientGone(fd, 5)) return ERROR_BROKEN_PIPE;
  }
  return ERROR_SUCCESS;
}

void PrinterPortServer::Impl::Serve(Connection& connection) {
  const int fd = connection.fd;
  HANDLE port = INVALID_HANDLE_VALUE;
  std::vector<BYTE> request(prnport::kMaxPacket);
  // Sends done since the open, and the epoch of the sends taken: a send
  // that fails starts the next one, and sends of an earlier epoch (made
  // before the client saw the failure) are dropped.
  std::uint32_t sendsDone = 0;
  BYTE epoch = 0;
  auto answer = [&](DWORD error, const void* data = nullptr, std::size_t size = 0) {
    Reply(fd, prnport::kAnswer, error, sendsDone, data, size);
  };
  for (;;) {
    ssize_t n = ::recv(fd, request.data(), request.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t length = static_cast<std::size_t>(n);
    const BYTE op = request[0];
    if (op == prnport::kOpOpen) {
      if (port != INVALID_HANDLE_VALUE) {
        answer(ERROR_ALREADY_EXISTS);
        continue;
      }
      std::u16string name((length - 1) / 2, u'\0');
      std::memcpy(name.data(), request.data() + 1, name.size() * 2);
      port = OpenDevice(name.c_str(), kAccessReadWrite, 0, 0);
      // A program restarted in place of one that died opens the port while
      // the dead one's connection may still let go of it: wait for that.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (port == INVALID_HANDLE_VALUE && !stopped && std::chrono::steady_clock::now() < deadline &&
             AnotherClientLeaving(connection)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        port = OpenDevice(name.c_str(), kAccessReadWrite, 0, 0);
      }
      answer(port == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS);
      continue;
    }
    if (op == prnport::kOpSend) {
      ++sendsDone;
      if (length < prnport::kSendHeaderSize) continue;
      const bool ackWanted = (request[2] & prnport::kAckWanted) != 0;
      DWORD error = ERROR_SUCCESS;
      if (request[1] == epoch) {
        error = port == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE
                                             : Send(fd, port, request.data() + prnport::kSendHeaderSize,
                                                    length - prnport::kSendHeaderSize);
        // A client gone leaves the port at once, with the sends it queued:
        // a program started in its place opens the port next.
        if (error == ERROR_BROKEN_PIPE) break;
        if (error != ERROR_SUCCESS) ++epoch;
      }
      if (error != ERROR_SUCCESS || ackWanted) Reply(fd, prnport::kAcknowledge, error, sendsDone);
      continue;
    }
    if (op == prnport::kOpFlush) {
      answer(ERROR_SUCCESS);
      continue;
    }
    if (port == INVALID_HANDLE_VALUE) {
      answer(ERROR_INVALID_HANDLE);
      continue;
    }
    switch (op) {
      case prnport::kOpRecv: {
        DWORD count = std::min<DWORD>(ReadValue(request, length), prnport::kMaxRecv);
        std::vector<BYTE> data(count);
        DWORD read = 0;
        if (ReadDevice(port, data.data(), count, &read)) {
          answer(ERROR_SUCCESS, data.data(), std::min(read, count));
        } else {
          answer(ERROR_READ_FAULT);
        }
        break;
      }
      case prnport::kOpInfo: {
        DWORD status = 0, returned = 0;
        if (DeviceIoControl(port, IOCTL_PARALLEL_STATUS, nullptr, 0, &status, sizeof(status), &returned,
                            nullptr)) {
          answer(ERROR_SUCCESS, &status, sizeof(status));
        } else {
          answer(ERROR_NOT_SUPPORTED);
        }
        break;
      }
      default:
        answer(ERROR_INVALID_FUNCTION);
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
  // The connections' threads are joined outside the lock: one waiting to
  // open a port looks at the others under it.
  std::list<Impl::Connection> connections;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& connection : impl_->connections) ::shutdown(connection.fd, SHUT_RDWR);
    connections.splice(connections.end(), impl_->connections);
  }
  for (auto& connection : connections) {
    if (connection.thread.joinable()) connection.thread.join();
    ::close(connection.fd);
  }
  ::close(impl_->listenFd);
  ::close(impl_->wakePipe[0]);
  ::close(impl_->wakePipe[1]);
  ::unlink(impl_->socketPath.c_str());
}

}  // namespace ce::host
