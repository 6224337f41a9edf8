#include "device/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace device {
namespace {

// Opens a new pty in raw mode: no echo and no line editing, so that bytes
// pass unchanged until the program on the slave sets its own mode.
bool OpenRawPty(int* master, int* slave, std::string* slaveName, std::string* error) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    *error = std::string("cannot make a pty: ") + std::strerror(errno);
    if (m >= 0) close(m);
    return false;
  }
  char name[128];
  if (ptsname_r(m, name, sizeof name) != 0) {
    *error = std::string("ptsname: ") + std::strerror(errno);
    close(m);
    return false;
  }
  int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    close(m);
    return false;
  }
  termios tio{};
  tcgetattr(s, &tio);
  cfmakeraw(&tio);
  tcsetattr(s, TCSANOW, &tio);
  *master = m;
  *slave = s;
  *slaveName = name;
  return true;
}

bool Link(const std::string& target, const std::string& link, std::string* error) {
  unlink(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) {
    *error = "cannot link " + link + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Writes `size` bytes to a non-blocking pty master. When the other end takes
// nothing for a while (no program reads it and its input is full), the rest
// is dropped, as a UART overruns, and so is everything after it until the
// other end takes bytes again (*overrun). A wakeup on `stopFd` ends the wait
// at once. Returns false when asked to stop.
bool WriteOrDrop(int fd, const char* data, ssize_t size, int stopFd, bool* overrun) {
  constexpr int kStallMs = 2000;
  while (size > 0) {
    ssize_t n = write(fd, data, static_cast<size_t>(size));
    if (n > 0) {
      *overrun = false;
      data += n;
      size -= n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return true;  // the other end is gone: the bytes are lost
    if (*overrun) return true;
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    int ready = poll(p, 2, kStallMs);
    if (ready > 0 && p[1].revents != 0) return false;
    if (ready == 0) {
      *overrun = true;
      return true;
    }
  }
  return true;
}

}  // namespace

SerialPort::~SerialPort() { Stop(); }

bool SerialPort::Start(const std::string& runFolder, const std::string& tty, std::string* error) {
  devicePath_ = runFolder + "/COM1";
  if (!tty.empty()) {
    struct stat st {};
    if (stat(tty.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
      *error = "--serial: " + tty + " is no tty";
      return false;
    }
    hostPath_ = tty;
    return Link(tty, devicePath_, error);
  }
  std::string deviceName, hostName;
  if (!OpenRawPty(&deviceMaster_, &deviceSlave_, &deviceName, error) ||
      !OpenRawPty(&hostMaster_, &hostSlave_, &hostName, error) || pipe2(wakeup_, O_CLOEXEC) != 0) {
    if (error->empty()) *error = std::string("pipe: ") + std::strerror(errno);
    Stop();
    return false;
  }
  hostLink_ = runFolder + "/serial";
  if (!Link(deviceName, devicePath_, error) || !Link(hostName, hostLink_, error)) {
    Stop();
    return false;
  }
  hostPath_ = hostName;
  relay_ = std::thread([this] { Relay(); });
  return true;
}

void SerialPort::Relay() {
  char buffer[4096];
  bool overrun[2] = {false, false};  // towards the host end, towards COM1
  for (;;) {
    pollfd fds[3] = {{deviceMaster_, POLLIN, 0}, {hostMaster_, POLLIN, 0}, {wakeup_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0 && !WriteOrDrop(i == 0 ? hostMaster_ : deviceMaster_, buffer, n, wakeup_[0], &overrun[i]))
        return;
    }
  }
}

void SerialPort::Stop() {
  if (relay_.joinable()) {
    char stop = 1;
    (void)!write(wakeup_[1], &stop, 1);
    relay_.join();
  }
  for (int* fd : {&deviceMaster_, &deviceSlave_, &hostMaster_, &hostSlave_, &wakeup_[0], &wakeup_[1]})
    CloseFd(fd);
  if (!devicePath_.empty()) unlink(devicePath_.c_str());
  if (!hostLink_.empty()) unlink(hostLink_.c_str());
}

}  // namespace device
