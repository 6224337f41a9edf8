/*
 * Stands in for the remote end of COM1 with a pty: the constructor links the device end where the
 * port looks for its tty, and Send and Receive work on the master end. The constructor must run
 * before COM1 is opened, since the link is what that open follows.
 */
#include "platform/comm/testing/test_serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/kernel/device_root.h"

namespace ce::testing {

TestSerialLine::TestSerialLine() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0)
    throw std::runtime_error("cannot make a pty");
  devicePath_ = name;
  keepOpen_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  // Raw mode belongs to the tty and not to one open of it, so setting it here keeps early bytes
  // from being echoed or translated before COM1 opens.
  tcgetattr(keepOpen_, &tio);
  cfmakeraw(&tio);
  tcsetattr(keepOpen_, TCSANOW, &tio);
  link_ = host::RunFolder() + "/COM1";
  // Clears a link left by an earlier run, which would make symlink fail. A missing link is no
  // problem, so the result is ignored.
  unlink(link_.c_str());
  if (symlink(name, link_.c_str()) != 0) throw std::runtime_error("cannot link " + link_);
}

TestSerialLine::~TestSerialLine() {
  unlink(link_.c_str());
  if (keepOpen_ >= 0) close(keepOpen_);
  if (master_ >= 0) close(master_);
}

void TestSerialLine::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd p{master_, POLLOUT, 0};
      if (poll(&p, 1, 10000) <= 0) throw std::runtime_error("the line takes no more bytes");
    }
  }
}

// The limit restarts with every chunk, so it bounds silence and not the total time. The condition
// is tested on the empty string first, and one that already holds returns without reading.
std::string TestSerialLine::Receive(const std::function<bool(const std::string&)>& whole,
                                    std::chrono::milliseconds limit) {
  std::string got;
  while (!whole(got)) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// The condition never holds, so in normal use only silence ends the read.
std::string TestSerialLine::ReceiveUntilQuiet(std::chrono::milliseconds quiet) {
  return Receive([](const std::string&) { return false; }, quiet);
}

}  // namespace ce::testing
