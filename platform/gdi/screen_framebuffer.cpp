/*
 * Maps one file into memory as a picture that several processes draw into and read. Open lays the
 * file out under a file lock when its size or header does not fit, then points the pixel,
 * change-count and waiter fields into the mapping. Current keeps one such mapping for the process
 * and opens another when the path changes. A drawing call writes its pixels first and then calls
 * NoteChange, which raises the count and wakes readers asleep on that same word in WaitForChange.
 */
#include "platform/gdi/screen_framebuffer.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/base/screen_geometry.h"
#include "platform/kernel/device_root.h"

namespace ce::gdi {
namespace {

// Both offsets are multiples of 4 in a page-aligned mapping, as the atomics and the futex call
// require.
constexpr std::size_t kChangeCountOffset = 24;
constexpr std::size_t kWaitersOffset = 28;
// An atomic that needed a lock could keep it in one process's own memory, where it would not hold
// off the others.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// The count is waited on by other processes: a shared (not private) futex.
long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

constexpr char kMagic[8] = {'P', 'L', 'V', 'N', 'S', 'C', 'R', '1'};

// Written byte by byte, the number is little-endian whatever the processor: 320 (0x140) becomes
// 64, 1, 0, 0.
void PutWord(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t WordAt(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// The change count and the waiter count are left out, since they differ from run to run in a valid
// file.
bool HeaderMatches(const unsigned char* header, int width, int height) {
  return std::memcmp(header, kMagic, sizeof kMagic) == 0 &&
         WordAt(header + 8) == static_cast<std::uint32_t>(width) &&
         WordAt(header + 12) == static_cast<std::uint32_t>(height) && WordAt(header + 16) == 32 &&
         WordAt(header + 20) == static_cast<std::uint32_t>(width * 4);
}

}  // namespace

std::string ScreenFilePath() { return host::RunFolder() + "/screen.fb"; }

// The path is worked out again on each call because the device root can change while the process
// runs. Contexts that hold the former mapping keep it alive through their own pointer. After a
// failure nothing is cached, so the next call tries again.
std::shared_ptr<ScreenFramebuffer> ScreenFramebuffer::Current(std::string* error) {
  static std::mutex mutex;
  static std::shared_ptr<ScreenFramebuffer> current;
  static std::string path;
  std::lock_guard lock(mutex);
  const std::string wanted = ScreenFilePath();
  if (current == nullptr || path != wanted) {
    current = Open(wanted, error);
    path = current != nullptr ? wanted : std::string();
  }
  return current;
}

std::shared_ptr<ScreenFramebuffer> ScreenFramebuffer::Open(const std::string& path, std::string* error) {
  const int width = host::kScreenWidth;
  const int height = host::kScreenHeight;
  // A screen of 320 × 240 takes 64 + 320 * 240 * 4 = 307264 bytes.
  const std::size_t size = kHeaderSize + static_cast<std::size_t>(width) * height * 4;
  auto fail = [&](const char* what) -> std::shared_ptr<ScreenFramebuffer> {
    if (error != nullptr) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
    return nullptr;
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot open the screen");
  // The first process to map the screen lays it out; the lock keeps a
  // second one from doing so at the same time.
  ::flock(fd, LOCK_EX);
  struct stat info {};
  bool fresh = ::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) != size;
  if (!fresh) {
    unsigned char header[kHeaderSize];
    fresh = ::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
            !HeaderMatches(header, width, height);
  }
  if (fresh) {
    unsigned char header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    PutWord(header + 8, static_cast<std::uint32_t>(width));
    PutWord(header + 12, static_cast<std::uint32_t>(height));
    PutWord(header + 16, 32);
    PutWord(header + 20, static_cast<std::uint32_t>(width * 4));
    // Cutting the file to nothing first discards the old contents. Growing it again then yields
    // zero bytes, which are black pixels and zero counts.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
      ::flock(fd, LOCK_UN);
      ::close(fd);
      return fail("cannot lay out the screen");
    }
  }
  // The mapping stays valid after the descriptor is closed below.
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (mapping == MAP_FAILED) return fail("cannot map the screen");
  std::shared_ptr<ScreenFramebuffer> screen(new ScreenFramebuffer());
  screen->mapping_ = mapping;
  screen->mappingSize_ = size;
  screen->pixels_ = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(mapping) + kHeaderSize);
  auto* header = static_cast<unsigned char*>(mapping);
  screen->changes_ = reinterpret_cast<std::atomic<std::uint32_t>*>(header + kChangeCountOffset);
  screen->waiters_ = reinterpret_cast<std::atomic<std::uint32_t>*>(header + kWaitersOffset);
  screen->width_ = width;
  screen->height_ = height;
  return screen;
}

std::uint32_t ScreenFramebuffer::ChangeCount() const { return changes_->load(std::memory_order_acquire); }

// Call it after the pixels are written: the release half of the addition makes them visible to a
// reader that loads the new count.
void ScreenFramebuffer::NoteChange() {
  changes_->fetch_add(1, std::memory_order_acq_rel);
  if (waiters_->load(std::memory_order_acquire) != 0) Futex(changes_, FUTEX_WAKE, INT32_MAX, nullptr);
}

// The count stays as it was, so a woken reader may get back the value it passed in and must check
// its own reason to stop.
void ScreenFramebuffer::WakeWaiters() { Futex(changes_, FUTEX_WAKE, INT32_MAX, nullptr); }

// It sleeps at most once, and a signal can end that sleep early, so a caller that needs a change
// must loop. A timeout of zero or less just reads the count. 1500 ms is split into 1 s and
// 500,000,000 ns.
std::uint32_t ScreenFramebuffer::WaitForChange(std::uint32_t seen, std::chrono::milliseconds timeout) {
  waiters_->fetch_add(1, std::memory_order_acq_rel);
  std::uint32_t now = ChangeCount();
  if (now == seen && timeout.count() > 0) {
    const timespec wait{static_cast<time_t>(timeout.count() / 1000),
                        static_cast<long>(timeout.count() % 1000) * 1'000'000};
    // The kernel compares the word with `seen` before it sleeps, so a change
    // made after the load above is never missed.
    Futex(changes_, FUTEX_WAIT, seen, &wait);
    now = ChangeCount();
  }
  waiters_->fetch_sub(1, std::memory_order_acq_rel);
  return now;
}

ScreenFramebuffer::~ScreenFramebuffer() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
}

}  // namespace ce::gdi
