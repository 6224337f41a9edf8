/*
 * Turns inotify events on the object store and on its medium folder into one delayed Arrived or
 * Removed report. The owner polls fd() for at most TimeoutMs, calls OnReadable when it is readable
 * and then Poll, which hands out the pending change. The store's watch tells when the folder
 * appears or goes; the folder's own watch tells of changes inside it. A missing watch is -1, and
 * while the store's is missing Poll retries it through Rearm.
 */
#include "platform/window/hard_disk_watch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ce::host {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietTime = std::chrono::milliseconds(250);
constexpr auto kRearmPeriod = std::chrono::milliseconds(1000);

// The object store compares names without regard to case.
bool IsMediumName(const char* name) {
  // Only the candidate is lowered below, so this text must stay in lower case.
  static const char kName[] = "hard disk";
  std::size_t n = std::strlen(name);
  if (n != sizeof(kName) - 1) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  }
  return true;
}

// IN_ONLYDIR makes adding the watch fail when the path is not a directory.
constexpr std::uint32_t kStoreEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kMediumEvents =
    IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB | IN_ONLYDIR;

}  // namespace

HardDiskWatch::HardDiskWatch(std::string objectStoreFolder) : objectStore_(std::move(objectStoreFolder)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  Rearm();
}

HardDiskWatch::~HardDiskWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void HardDiskWatch::AddMediumWatch(const std::string& path) {
  if (mediumWatch_ >= 0) ::inotify_rm_watch(fd_, mediumWatch_);
  mediumWatch_ = ::inotify_add_watch(fd_, path.c_str(), kMediumEvents);
}

void HardDiskWatch::Rearm() {
  if (fd_ < 0) return;
  // Set before the attempt, so that a failed one is repeated a second later and not at each Poll.
  nextRearm_ = Clock::now() + kRearmPeriod;
  if (storeWatch_ >= 0) return;
  storeWatch_ = ::inotify_add_watch(fd_, objectStore_.c_str(), kStoreEvents);
  if (storeWatch_ < 0) return;
  // A medium that is already there when the watch starts is no change.
  if (DIR* dir = ::opendir(objectStore_.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (IsMediumName(entry->d_name)) AddMediumWatch(objectStore_ + "/" + entry->d_name);
    }
    ::closedir(dir);
  }
}

void HardDiskWatch::Note(Change change) {
  // Removal wins only when it is the last thing seen.
  pending_ = change;
  // Each event starts the wait again: writes at 0, 100 and 200 ms give one report, due at 450 ms.
  due_ = Clock::now() + kQuietTime;
}

void HardDiskWatch::OnReadable() {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return;
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      const char* name = event->len ? event->name : "";
      // An overflow event carries the descriptor -1, the same value as an unarmed storeWatch_, so
      // it is tested first.
      if (event->mask & IN_Q_OVERFLOW) {
        Note(Change::Arrived);  // events were lost: report a change to be sure
        continue;
      }
      if (event->wd == storeWatch_) {
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          // From here on TimeoutMs and Poll see the store as unarmed and try it again.
          storeWatch_ = -1;
          if (mediumWatch_ >= 0) {
            ::inotify_rm_watch(fd_, mediumWatch_);
            mediumWatch_ = -1;
            Note(Change::Removed);
          }
          continue;
        }
        if (!IsMediumName(name)) continue;
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          AddMediumWatch(objectStore_ + "/" + name);
          Note(Change::Arrived);
        } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
          if (mediumWatch_ >= 0) ::inotify_rm_watch(fd_, mediumWatch_);
          mediumWatch_ = -1;
          Note(Change::Removed);
        }
      } else if (event->wd == mediumWatch_) {
        // The kernel has dropped this watch; the removal itself is reported by the store's event.
        if (event->mask & IN_IGNORED) {
          mediumWatch_ = -1;
          continue;
        }
        Note(Change::Arrived);
      }
    }
  }
}

int HardDiskWatch::TimeoutMs() const {
  auto now = Clock::now();
  auto next = Clock::time_point::max();
  if (pending_ != Change::None) next = due_;
  if (fd_ >= 0 && storeWatch_ < 0) next = std::min(next, nextRearm_);
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  // The cast cuts fractions off; without the added 1, a rest of 0.4 ms would give 0 and the caller
  // would spin.
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
}

HardDiskWatch::Change HardDiskWatch::Poll() {
  auto now = Clock::now();
  if (fd_ >= 0 && storeWatch_ < 0 && now >= nextRearm_) Rearm();
  if (pending_ == Change::None || now < due_) return Change::None;
  Change change = pending_;
  pending_ = Change::None;
  return change;
}

}  // namespace ce::host
