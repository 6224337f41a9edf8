/*
 * Makes a TCP connection with a time limit, then sends bytes and collects the answer over it.
 * Connect has to succeed first: it stores the socket in `fd_` and the endpoint whose timeout and
 * address the later calls use. FinishSending comes after the last Send, and ReceiveSome can still
 * read after it. Failures leave a readable text in `error_`.
 */
#include "tools/plovenctl/device_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plovenctl {

bool BindFrom(int fd, int family, const std::string& address) {
  addrinfo hints{};
  hints.ai_family = family;
  // Accepts numeric addresses only, so no name lookup takes place here.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0) {
    // getaddrinfo reports through its return value, so errno is set by hand for Connect, which
    // reads it after a failure.
    errno = EINVAL;
    return false;
  }
  // No service was given, so the port is 0 and the system picks a free one.
  const bool bound = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  return bound;
}

// An IPv6 host is put in brackets to keep its colons apart from the port: ::1 with port 9100 reads
// [::1]:9100.
std::string Describe(const Endpoint& endpoint) {
  const bool ipv6 = endpoint.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

DeviceLink::~DeviceLink() {
  if (fd_ >= 0) ::close(fd_);
}

bool DeviceLink::Connect(const Endpoint& endpoint) {
  endpoint_ = endpoint;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (const int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error_ = "cannot resolve " + endpoint.host + ": " + ::gai_strerror(rc);
    return false;
  }
  int lastErrno = 0;
  bool timedOut = false;
  // Tries the resolved addresses in turn; the first that connects sets `fd_` and ends the loop.
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    // Non-blocking, so that connect returns at once and poll can limit the wait.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    if (!endpoint.from.empty() && !BindFrom(fd, a->ai_family, endpoint.from)) {
      lastErrno = errno;
      ::close(fd);
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // The limit applies per address: two silent addresses at 10 s each take 20 s.
      rc = ::poll(&p, 1, endpoint.timeoutSeconds * 1000);
      if (rc == 0) {
        timedOut = true;
        errno = ETIMEDOUT;
        rc = -1;
      } else if (rc > 0) {
        // Writable means just that the attempt is over. SO_ERROR tells how it ended, and goes into
        // errno for the shared failure branch below.
        int soError = 0;
        socklen_t length = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        errno = soError;
        rc = soError == 0 ? 0 : -1;
      }
    }
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      fd_ = fd;
    } else {
      lastErrno = errno;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (fd_ >= 0) return true;
  // A timeout on one address takes precedence over a refusal by another.
  if (timedOut) {
    error_ = "no device answers at " + Describe(endpoint) + " (no connection within " +
             std::to_string(endpoint.timeoutSeconds) + " s)";
  } else if (lastErrno == ECONNREFUSED) {
    error_ = "no device listens at " + Describe(endpoint) +
             " (connection refused; is the device running, "
             "and with this --port-offset?)";
  } else {
    error_ = "cannot connect to " + Describe(endpoint) + ": " + std::strerror(lastErrno);
  }
  return false;
}

bool DeviceLink::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, endpoint_.timeoutSeconds * 1000);
    if (ready == 0) {
      error_ = "the device at " + Describe(endpoint_) + " took no data for " +
               std::to_string(endpoint_.timeoutSeconds) + " s (" + std::to_string(sent) + " of " +
               std::to_string(bytes.size()) + " bytes sent)";
      return false;
    }
    // The kernel may take fewer bytes than offered, so `sent` marks where the next pass resumes.
    // MSG_NOSIGNAL turns a closed connection into an EPIPE error; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error_ = "the device at " + Describe(endpoint_) + " ended the connection after " +
               std::to_string(sent) + " of " + std::to_string(bytes.size()) + " bytes (" +
               std::strerror(errno) + ")";
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Closes the sending direction alone: the device sees the end of the data, and its answer can
// still arrive.
void DeviceLink::FinishSending() { ::shutdown(fd_, SHUT_WR); }

// Appends at most 4096 bytes per call, so a longer answer takes several. Returns the number added,
// 0 when the device closed or reset the connection, and -1 on a timeout or another error; `reset_`
// and `timedOut_` tell these cases apart.
int DeviceLink::ReceiveSome(std::string* answer) {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, endpoint_.timeoutSeconds * 1000);
  if (ready == 0) {
    timedOut_ = true;
    error_ = "the device at " + Describe(endpoint_) + " gave no answer within " +
             std::to_string(endpoint_.timeoutSeconds) + " s";
    return -1;
  }
  char buffer[4096];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0) {
    if (errno == ECONNRESET) {
      reset_ = true;  // the device closed without reading all, or dropped the transfer
      return 0;
    }
    error_ = "reading from " + Describe(endpoint_) + ": " + std::strerror(errno);
    return -1;
  }
  answer->append(buffer, static_cast<std::size_t>(n));
  return static_cast<int>(n);
}

}  // namespace plovenctl
