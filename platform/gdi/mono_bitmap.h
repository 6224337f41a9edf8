// A view of a one-bit bitmap: rows of `pitch` bytes, the leftmost pixel in
// the most significant bit, a set bit white and a cleared bit black.
//
// `top` points at the top row and `step` is the signed distance from one row
// to the one below it, so bottom-up images (device-independent bitmaps with
// a positive height) and top-down ones read the same way. Every access is
// bounds-checked; a view never owns its bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ce::gdi {

class MonoBitmap {
 public:
  MonoBitmap() = default;
  MonoBitmap(std::uint8_t* top, int width, int height, std::ptrdiff_t step)
      : top_(top), width_(width), height_(height), step_(step) {}

  // The view of a bitmap stored bottom-up (last image row first in memory).
  static MonoBitmap BottomUp(std::uint8_t* bits, int width, int height, std::size_t pitch);
  static MonoBitmap TopDown(std::uint8_t* bits, int width, int height, std::size_t pitch);
  // Bytes per row of a one-bit bitmap of `width` pixels, padded to 32 bits.
  static std::size_t PitchFor(int width) { return static_cast<std::size_t>((width + 31) / 32) * 4; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool IsNull() const { return top_ == nullptr; }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // The distance from a row to the one below it, in bytes.
  std::ptrdiff_t Step() const { return step_; }
  // Row y (0 = top); nullptr outside the bitmap.
  std::uint8_t* Row(int y) const;
  // Pixels outside the bitmap read as white and are not written.
  bool IsWhite(int x, int y) const;
  void Set(int x, int y, bool white);
  // Fills the rectangle (clipped to the bitmap).
  void Fill(int left, int top, int right, int bottom, bool white);
  void Invert(int left, int top, int right, int bottom);

 private:
  std::uint8_t* top_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::ptrdiff_t step_ = 0;
};

}  // namespace ce::gdi
