/*
 * Turns pixel coordinates into bits through a row pointer and a signed row step, so storage order
 * matters only to the two factories. Fill and Invert clip their rectangle once, then go pixel by
 * pixel through Set and IsWhite.
 */
#include "platform/gdi/mono_bitmap.h"

#include <algorithm>

namespace ce::gdi {

MonoBitmap MonoBitmap::BottomUp(std::uint8_t* bits, int width, int height, std::size_t pitch) {
  if (bits == nullptr || height <= 0) return {};
  auto step = static_cast<std::ptrdiff_t>(pitch);
  // The top row comes last in memory, so the view starts there and steps backwards: height 2 and
  // pitch 4 give bits + 4 and a step of -4.
  return MonoBitmap(bits + (height - 1) * step, width, height, -step);
}

MonoBitmap MonoBitmap::TopDown(std::uint8_t* bits, int width, int height, std::size_t pitch) {
  if (bits == nullptr || height <= 0) return {};
  return MonoBitmap(bits, width, height, static_cast<std::ptrdiff_t>(pitch));
}

std::uint8_t* MonoBitmap::Row(int y) const {
  if (top_ == nullptr || y < 0 || y >= height_) return nullptr;
  return top_ + static_cast<std::ptrdiff_t>(y) * step_;
}

bool MonoBitmap::IsWhite(int x, int y) const {
  if (!Contains(x, y) || top_ == nullptr) return true;
  // Pixel 9 is tested in byte 1 under the mask 0x40.
  return (Row(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void MonoBitmap::Set(int x, int y, bool white) {
  if (!Contains(x, y) || top_ == nullptr) return;
  std::uint8_t& byte = Row(y)[x >> 3];
  const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
  byte = white ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

void MonoBitmap::Fill(int left, int top, int right, int bottom, bool white) {
  // An empty or reversed rectangle leaves the loops nothing to do.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_);
  bottom = std::min(bottom, height_);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) Set(x, y, white);
  }
}

void MonoBitmap::Invert(int left, int top, int right, int bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_);
  bottom = std::min(bottom, height_);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) Set(x, y, !IsWhite(x, y));
  }
}

}  // namespace ce::gdi
