// Watches the object store for the update medium "Hard Disk" (inotify).
//
// The folder may come and go; the object store itself may not exist yet
// when the watch starts (Rearm retries). Changes are reported once the
// folder has been quiet for a short while, so that copying a file onto the
// medium gives one report instead of one per write.
#pragma once

#include <chrono>
#include <string>

namespace ce::host {

class HardDiskWatch {
 public:
  enum class Change { None, Arrived, Removed };

  explicit HardDiskWatch(std::string objectStoreFolder);
  ~HardDiskWatch();
  HardDiskWatch(const HardDiskWatch&) = delete;
  HardDiskWatch& operator=(const HardDiskWatch&) = delete;

  // The inotify descriptor to poll for reading (-1 if inotify is unavailable).
  int fd() const { return fd_; }
  // Reads the pending events.
  void OnReadable();
  // Milliseconds until Poll has something to do (-1: nothing pending).
  int TimeoutMs() const;
  // Arms missing watches and returns a change whose quiet time has passed.
  Change Poll();

 private:
  void Rearm();
  void AddMediumWatch(const std::string& path);
  void Note(Change change);

  std::string objectStore_;
  int fd_ = -1;
  int storeWatch_ = -1;
  int mediumWatch_ = -1;
  Change pending_ = Change::None;
  std::chrono::steady_clock::time_point due_{};
  std::chrono::steady_clock::time_point nextRearm_{};
};

}  // namespace ce::host
