// The screen's pixels, shared by the processes of one device: the file
// RunFolder()/screen.fb mapped into each process that draws or reads.
//
// The file is a 64-byte header ("PLVNSCR1", width, height, bits per pixel,
// pitch in bytes, each a little-endian 32-bit number; then at offset 24 the
// change count and at 28 the number of waiting readers) followed by the
// rows, top first, of 32-bit pixels 0x00RRGGBB. A new screen is black.
//
// Every drawing call that changed pixels adds one to the change count; a
// reader of another process (the host's console) sleeps on it with
// WaitForChange instead of polling the pixels. The count is a shared futex
// word, so a wake-up costs a system call only while someone waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ce::gdi {

class ScreenFramebuffer {
 public:
  // The mapping of the current device root's screen, made (and the file
  // created) on first use; nullptr with a reason when the file cannot be
  // mapped.
  static std::shared_ptr<ScreenFramebuffer> Current(std::string* error = nullptr);
  // Maps the screen file at `path` (created when missing or of the wrong
  // size).
  static std::shared_ptr<ScreenFramebuffer> Open(const std::string& path, std::string* error);
  ~ScreenFramebuffer();
  ScreenFramebuffer(const ScreenFramebuffer&) = delete;
  ScreenFramebuffer& operator=(const ScreenFramebuffer&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Pixels per row.
  int Stride() const { return width_; }
  std::uint32_t* Pixels() const { return pixels_; }

  // The change count: how many drawing calls changed the screen so far
  // (it wraps).
  std::uint32_t ChangeCount() const;
  // Called by a drawing call that changed pixels: counts the change and
  // wakes the readers waiting for one.
  void NoteChange();
  // Waits until the change count differs from `seen`, `timeout` passed or
  // WakeWaiters was called; returns the count then.
  std::uint32_t WaitForChange(std::uint32_t seen, std::chrono::milliseconds timeout);
  // Wakes every waiting reader at once (e.g. a reader being stopped).
  void WakeWaiters();

  static constexpr std::size_t kHeaderSize = 64;

 private:
  ScreenFramebuffer() = default;
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  std::uint32_t* pixels_ = nullptr;
  std::atomic<std::uint32_t>* changes_ = nullptr;
  std::atomic<std::uint32_t>* waiters_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

std::string ScreenFilePath();

}  // namespace ce::gdi
