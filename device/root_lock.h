// The lock that marks a device root as owned by a running ploven-device.
//
// "DIR/ploven-device.lock" is held with flock() for the life of the device
// and holds the owner's process id. The kernel drops the lock when the owner
// ends, however it ends, so a stale file never blocks the next boot.
#pragma once

#include <sys/types.h>
#include <string>

namespace device {

class RootLock {
 public:
  RootLock() = default;
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;
  RootLock(RootLock&& other) noexcept;
  RootLock& operator=(RootLock&& other) noexcept;
  ~RootLock();

  // Takes the lock of `root` (the folder must exist). On failure returns
  // false with a message in *error: held by another device (with its pid),
  // or a host error.
  bool Acquire(const std::string& root, std::string* error);
  void Release();
  bool held() const { return fd_ >= 0; }

  // The pid of the ploven-device that holds the lock of `root`, or 0 when no
  // device runs on it.
  static pid_t Holder(const std::string& root);
  static std::string PathFor(const std::string& root);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace device
