// One connection to a device's raw print port, with bounded waits and
// messages that say what went wrong in the user's terms.
#pragma once

#include <string>

namespace plovenctl {

struct Endpoint {
  std::string host = "127.0.0.1";
  int port = 9100;
  int timeoutSeconds = 10;  // for connecting and for each answer
  std::string from;         // the local address to connect from (empty: any)
};

std::string Describe(const Endpoint& endpoint);  // "127.0.0.1:9100"
// Binds a socket of `family` to a numeric local address (port 0).
bool BindFrom(int fd, int family, const std::string& address);

class DeviceLink {
 public:
  DeviceLink() = default;
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  ~DeviceLink();

  // Connects within the timeout; false with error() set.
  bool Connect(const Endpoint& endpoint);
  // Sends every byte; false with error() set.
  bool Send(const std::string& bytes);
  // No more data from this side: the device takes the transfer as complete.
  void FinishSending();
  // Reads until `complete` says the answer is whole, the device closes, or
  // the timeout passes without data. False (error() set) only on a timeout
  // or a broken connection.
  template <typename Complete>
  bool Receive(std::string* answer, Complete complete) {
    for (;;) {
      if (complete(*answer)) return true;
      const int got = ReceiveSome(answer);
      if (got == 0) return true;  // closed
      if (got < 0) return false;
    }
  }
  // Reads until the device closes the connection.
  bool ReceiveUntilClosed(std::string* answer) {
    return Receive(answer, [](const std::string&) { return false; });
  }

  const std::string& error() const { return error_; }
  // The device reset the connection (a receive saw ECONNRESET): it did not
  // take what was sent.
  bool reset() const { return reset_; }
  // The last failed receive was a timeout.
  bool timedOut() const { return timedOut_; }

 private:
  // Appends what arrives; bytes received, 0 when closed, −1 on timeout or
  // error.
  int ReceiveSome(std::string* answer);

  int fd_ = -1;
  Endpoint endpoint_;
  std::string error_;
  bool reset_ = false;
  bool timedOut_ = false;
};

}  // namespace plovenctl
