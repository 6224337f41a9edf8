/*
 * Takes an exclusive flock() on a file in the device root, writes the process id into it, and
 * keeps the descriptor open for as long as the lock is held. Acquire opens, locks and then writes;
 * Release empties the file, unlocks and closes, and also runs from the destructor and from move
 * assignment. Holder needs no object: it tries a shared lock and reads the pid only when that is
 * refused.
 */
#include "device/root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace device {
namespace {

pid_t ReadPid(int fd) {
  char buffer[32] = {};
  ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  return static_cast<pid_t>(std::strtol(buffer, nullptr, 10));
}

}  // namespace

std::string RootLock::PathFor(const std::string& root) { return root + "/ploven-device.lock"; }

RootLock::RootLock(RootLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Otherwise the destructor of `other` would empty the file and drop the lock that has just moved
  // here.
  other.fd_ = -1;
}

RootLock& RootLock::operator=(RootLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

RootLock::~RootLock() { Release(); }

bool RootLock::Acquire(const std::string& root, std::string* error) {
  // flock() belongs to the open file, not to the process: a lock still held here on the same root
  // would refuse the new descriptor below.
  Release();
  std::string path = PathFor(root);
  // O_CLOEXEC: the programs the device starts must not inherit the lock.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // ReadPid and close may change errno, which decides the message below.
    int saved = errno;
    pid_t holder = ReadPid(fd);
    close(fd);
    if (saved == EWOULDBLOCK) {
      *error = "the device root " + root + " is in use by a running device";
      if (holder > 0) *error += " (ploven-device pid " + std::to_string(holder) + ")";
    } else {
      *error = "cannot lock " + path + ": " + std::strerror(saved);
    }
    return false;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void RootLock::Release() {
  if (fd_ < 0) return;
  // The file stays; only the lock marks a running device.
  if (ftruncate(fd_, 0) != 0) {
  }
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

pid_t RootLock::Holder(const std::string& root) {
  int fd = open(PathFor(root).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  pid_t pid = 0;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    pid = ReadPid(fd);
    if (pid <= 0) pid = -1;  // held, pid not yet written
  } else {
    flock(fd, LOCK_UN);
  }
  close(fd);
  return pid;
}

}  // namespace device
