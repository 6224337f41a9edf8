// The frames between the processes of a device and the window broker.
//
// One frame is one SOCK_SEQPACKET message: a kind, a request number and the
// fields of the kind, little-endian, texts as a UTF-16 unit count and the
// units. A reader that meets a short or oversized field marks the frame bad;
// a bad frame is dropped and logged, never trusted.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ce::wire {

enum class Kind : std::uint32_t {
  // process → broker, answered by Reply with the same request number
  Hello = 1,   // pid, program name
  Create,      // class, title, style, exStyle, x, y, cx, cy, parent → handle
  Destroy,     // handle → status
  SetVisible,  // handle, flag → status, previous
  SetEnabled,  // handle, flag → status, previous
  SetPos,      // handle, insertAfter, x, y, cx, cy, flags → status
  SetText,     // handle, text → status
  Query,       // handle → status, WindowRecord fields
  Find,        // hasClass, class, hasTitle, title → handle
  Relative,    // handle, command → handle
  Foreground,  // → handle
  Activate,    // handle → status (brings a top-level window to the front)
  Post,        // handle, message, wParam, lParam → status
  Send,        // handle, message, wParam, lParam → (later) status, result
  PostNamed,   // name, message, wParam, lParam → status, handle
  TypeKeys,    // name (empty: the foreground window), count, keys → status, handle
  List,        // → count, records
  // broker → process
  Reply = 100,  // request number of the request; fields of the answer
  DeliverPost,  // handle, message, wParam, lParam
  DeliverSend,  // token (0: no answer wanted), handle, message, wParam, lParam
  // process → broker, no answer
  SendDone = 200,  // token, result
};

// Status of an answer.
enum class Status : std::uint32_t {
  Ok = 0,
  NoWindow = 1,    // the handle names no window (or it went away)
  BadRequest = 2,  // malformed fields
  NotFound = 3,    // no window of that name
};

inline constexpr std::size_t kMaxFrame = 64 * 1024;
inline constexpr std::size_t kMaxText = 1024;  // UTF-16 units of a class name or title

class Writer {
 public:
  Writer(Kind kind, std::uint32_t request);
  Writer& U32(std::uint32_t v);
  Writer& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  Writer& U64(std::uint64_t v);
  Writer& I64(std::int64_t v) { return U64(static_cast<std::uint64_t>(v)); }
  Writer& Text(const std::u16string& text);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size);
  Kind kind() const { return kind_; }
  std::uint32_t request() const { return request_; }
  std::uint32_t U32();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::uint64_t U64();
  std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
  std::u16string Text();
  // False once any read ran past the end or a text was too long.
  bool ok() const { return ok_; }

 private:
  bool Take(void* out, std::size_t n);

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  Kind kind_ = Kind{0};
  std::uint32_t request_ = 0;
  bool ok_ = true;
};

// Sends one frame; false when the peer is gone (or, with `nonBlocking`,
// when its queue is full: EAGAIN is reported through *wouldBlock).
bool SendFrame(int fd, const Writer& frame, bool nonBlocking = false, bool* wouldBlock = nullptr);
// Receives one frame into `buffer` (resized to the frame). Returns false on
// end of stream or error; a truncated frame comes back empty.
bool ReceiveFrame(int fd, std::vector<std::uint8_t>& buffer);

// The socket of a device's broker inside its run folder.
std::string SocketPath(const std::string& runFolder);

// The address of that socket. A path too long for a socket address is
// reached through an open descriptor of the run folder
// ("/proc/self/fd/N/broker.sock"); the descriptor lives as long as this.
class BrokerAddress {
 public:
  explicit BrokerAddress(const std::string& runFolder);
  ~BrokerAddress();
  BrokerAddress(const BrokerAddress&) = delete;
  BrokerAddress& operator=(const BrokerAddress&) = delete;
  // False (errno set) when the run folder cannot be opened.
  bool ok() const { return ok_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof(address_); }

 private:
  sockaddr_un address_{};
  int folderFd_ = -1;
  bool ok_ = false;
};
// Connects to the broker's socket; -1 with errno set when nothing listens.
int ConnectToBroker(const std::string& runFolder);

}  // namespace ce::wire
