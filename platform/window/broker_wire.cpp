/*
 * Turns typed fields into the bytes of one frame and back, and carries frames over a local
 * sequenced-packet socket. Writer and Reader must agree on field order, since the bytes hold no
 * field names or types. Reader remembers its first failure, so a caller can read all fields and
 * check ok() once at the end. BrokerAddress builds the socket address that ConnectToBroker uses.
 */
#include "platform/window/broker_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ce::wire {

Writer::Writer(Kind kind, std::uint32_t request) {
  bytes_.reserve(64);
  U32(static_cast<std::uint32_t>(kind));
  U32(request);
}

Writer& Writer::U32(std::uint32_t v) {
  // Lowest byte first whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

Writer& Writer::U64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

Writer& Writer::Text(const std::u16string& text) {
  // A longer text is cut to kMaxText units, because Reader::Text rejects a larger count.
  std::size_t n = text.size() < kMaxText ? text.size() : kMaxText;
  U32(static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    bytes_.push_back(static_cast<std::uint8_t>(text[i] & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>(text[i] >> 8));
  }
  return *this;
}

Reader::Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
  kind_ = static_cast<Kind>(U32());
  request_ = U32();
}

bool Reader::Take(void* out, std::size_t n) {
  // at_ never passes size_, so the subtraction can't wrap. After one failure every later read
  // fails too and yields zeros.
  if (!ok_ || size_ - at_ < n) {
    ok_ = false;
    std::memset(out, 0, n);
    return false;
  }
  std::memcpy(out, data_ + at_, n);
  at_ += n;
  return true;
}

std::uint32_t Reader::U32() {
  std::uint8_t b[4];
  if (!Take(b, 4)) return 0;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint64_t Reader::U64() {
  std::uint64_t lo = U32();
  std::uint64_t hi = U32();
  return lo | (hi << 32);
}

std::u16string Reader::Text() {
  std::uint32_t n = U32();
  if (!ok_) return {};
  // Checked before the string is allocated, so a false count can't demand a huge buffer. Halving
  // the remaining bytes avoids the overflow that doubling n could cause.
  if (n > kMaxText || (size_ - at_) / 2 < n) {
    ok_ = false;
    return {};
  }
  std::u16string text(n, u'\0');
  for (std::uint32_t i = 0; i < n; ++i) {
    text[i] = static_cast<char16_t>(data_[at_] | (data_[at_ + 1] << 8));
    at_ += 2;
  }
  return text;
}

bool SendFrame(int fd, const Writer& frame, bool nonBlocking, bool* wouldBlock) {
  if (wouldBlock) *wouldBlock = false;
  const auto& bytes = frame.Bytes();
  // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could end
  // the process.
  int flags = MSG_NOSIGNAL | (nonBlocking ? MSG_DONTWAIT : 0);
  for (;;) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags);
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wouldBlock) *wouldBlock = true;
    return false;
  }
}

bool ReceiveFrame(int fd, std::vector<std::uint8_t>& buffer) {
  buffer.resize(kMaxFrame);
  for (;;) {
    // With MSG_TRUNC, recv returns the message's real length even when it exceeds the buffer,
    // which is how an oversized frame is noticed.
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (static_cast<std::size_t>(n) > buffer.size()) {
      buffer.clear();  // oversized: dropped by the caller as a bad frame
      return true;
    }
    buffer.resize(static_cast<std::size_t>(n));
    return true;
  }
}

std::string SocketPath(const std::string& runFolder) { return runFolder + "/broker.sock"; }

BrokerAddress::BrokerAddress(const std::string& runFolder) {
  address_.sun_family = AF_UNIX;
  std::string path = SocketPath(runFolder);
  // A path exactly as long as sun_path is too long as well, since the terminating zero needs a
  // byte.
  if (path.size() >= sizeof(address_.sun_path)) {
    folderFd_ = ::open(runFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) return;
    path = "/proc/self/fd/" + std::to_string(folderFd_) + "/broker.sock";
  }
  std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
  ok_ = true;
}

BrokerAddress::~BrokerAddress() {
  if (folderFd_ >= 0) ::close(folderFd_);
}

int ConnectToBroker(const std::string& runFolder) {
  // Must outlive the connect call: a long path runs through its folder descriptor, which the
  // destructor closes.
  BrokerAddress address(runFolder);
  if (!address.ok()) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  for (;;) {
    if (::connect(fd, address.get(), address.size()) == 0) return fd;
    if (errno == EINTR) continue;
    // close() may overwrite errno, and the caller needs the reason connect failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
}

}  // namespace ce::wire
