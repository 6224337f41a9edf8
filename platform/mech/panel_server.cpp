/*
 * Serves panel requests on a Unix-domain socket, with one thread that accepts clients and one
 * thread for each connection. The calls go in the order bind, setMechanism and start, with
 * setMechanism also allowed before bind; stop ends the threads and removes the socket file. The
 * mutex guards the connection list and the stopping flag, which the accept thread, the connection
 * threads and stop share. A connection thread marks itself finished by setting its fd to -1, and
 * the accept thread joins it when the next client arrives.
 */
#include "platform/mech/panel_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/mech/panel_protocol.h"

namespace ce::mech {

PanelServer::PanelServer(std::string socketPath) : path_(std::move(socketPath)) {}

PanelServer::~PanelServer() { stop(); }

bool PanelServer::bind() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) {
    error_ = "panel socket path too long: " + path_;
    return false;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // A socket left by a device that did not stop cleanly is replaced; one
  // that still answers belongs to a running device and is kept.
  struct stat st;
  // Only a socket file is ever unlinked; another kind of file at this path stays and makes the
  // bind below fail. Whether a device is alive is found by connecting to it.
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool alive = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (alive) {
      error_ = "another device listens on " + path_;
      close(listenFd_);
      listenFd_ = -1;
      return false;
    }
    unlink(path_.c_str());
  }
  // Owner only: the panel changes what the printer senses. (chmod rather
  // than umask, which would touch every thread of the device process.)
  int rc = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (rc == 0) rc = chmod(path_.c_str(), 0600);
  if (rc != 0 || listen(listenFd_, 8) != 0 || pipe2(wakePipe_, O_CLOEXEC) != 0) {
    error_ = "cannot listen on " + path_ + ": " + std::strerror(errno);
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  return true;
}

void PanelServer::start() {
  // Does nothing without a successful bind, without a mechanism, or when the thread already runs.
  if (listenFd_ >= 0 && mechanism_ && !thread_.joinable()) thread_ = std::thread([this] { acceptLoop(); });
}

void PanelServer::stop() {
  if (listenFd_ < 0) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutdown wakes a thread blocked in read but leaves closing the descriptor to that thread.
    for (auto& c : connections_) shutdown(c.fd, SHUT_RDWR);
  }
  (void)!write(wakePipe_[1], "x", 1);
  // The accept thread goes first, so the list can no longer change while it is walked. The mutex
  // is not held during the joins, because each connection thread needs it to finish.
  if (thread_.joinable()) thread_.join();
  for (auto& c : connections_)
    if (c.thread.joinable()) c.thread.join();
  connections_.clear();
  close(listenFd_);
  close(wakePipe_[0]);
  close(wakePipe_[1]);
  listenFd_ = -1;
  unlink(path_.c_str());
}

void PanelServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The byte in the pipe is never read; its arrival alone ends the loop.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Catches a client accepted while stop() was already past its round of shutdowns; its thread
    // would otherwise wait in read and block the join.
    if (stopping_) {
      close(fd);
      return;
    }
    // Finished connections are joined here, so the list stays short.
    connections_.remove_if([](Connection& c) {
      if (c.fd >= 0) return false;
      c.thread.join();
      return true;
    });
    connections_.push_back({fd, {}});
    // A list keeps its elements in place, so this reference stays valid in the thread while other
    // connections come and go.
    Connection& c = connections_.back();
    c.thread = std::thread([this, &c, fd] {
      serve(fd);
      // The accept loop holds the lock until c.thread is assigned, so a connection that ends at
      // once cannot be marked finished too early. Closing under the lock also keeps stop() from
      // shutting down a reused descriptor number.
      std::lock_guard lock(mutex_);
      close(fd);
      c.fd = -1;
    });
  }
}

void PanelServer::serve(int fd) {
  std::string buffer;
  char chunk[512];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buffer.append(chunk, std::size_t(n));
    std::size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // No lock is held here, so requests from several connections can reach the mechanism at the
      // same time.
      std::string reply = HandlePanelRequest(*mechanism_, line) + "\n";
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size())) return;
    }
    // What remains is a line without its end. It is refused and the connection closed, so that the
    // buffer cannot grow without limit; a complete line that is too long is refused by
    // HandlePanelRequest and the connection stays open.
    if (buffer.size() > kPanelMaxLine) {
      std::string reply = "{\"ok\":false,\"error\":\"request too long\"}\n";
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      return;
    }
  }
}

}  // namespace ce::mech
