// The screen's pixels, shared by the processes of one device: the file
// RunFolder()/screen.fb mapped into each process that draws or reads.
//
// The file is a 64-byte header ("PLVNSCR1", width, height, bits per pixel,
// pitch in bytes, each a little-endian 32-bit number) followed by the rows,
// top first, of 32-bit pixels 0x00RRGGBB. A new screen is black.
#pragma once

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

  static constexpr std::size_t kHeaderSize = 64;

 private:
  ScreenFramebuffer() = default;
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  std::uint32_t* pixels_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

std::string ScreenFilePath();

}  // namespace ce::gdi
