/*
 * Makes a one-bit copy of a colour bitmap in the caller's storage and returns a view of it. For 4
 * and 8 bits the brightness is decided once per colour-table entry and then looked up for each
 * pixel; 24-bit pixels are weighed one by one. The view points into the storage, so the vector
 * must outlive it and must not be resized meanwhile.
 */
#include "platform/gdi/dib_convert.h"

#include <array>

namespace ce::gdi {

namespace {

constexpr LONG kLargestSide = 32768;

bool IsLight(unsigned blue, unsigned green, unsigned red) {
  // The weights add up to 1000, so 128 becomes 128000: full green gives 149685 and is white, full
  // red gives 76245 and is black.
  return 299 * red + 587 * green + 114 * blue >= 128000;
}

}  // namespace

MonoBitmap ConvertedDibView(const BITMAPINFO* info, const void* bits, std::vector<std::uint8_t>* storage) {
  if (info == nullptr || bits == nullptr || storage == nullptr) return {};
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int depth = h.biBitCount;
  if ((depth != 4 && depth != 8 && depth != 24) || h.biCompression != BI_RGB || h.biWidth <= 0 ||
      h.biWidth > kLargestSide || h.biHeight == 0 || h.biHeight > kLargestSide ||
      h.biHeight < -kLargestSide || h.biSize < sizeof(BITMAPINFOHEADER)) {
    return {};
  }
  const int width = h.biWidth;
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;

  // Whether each index of the colour table prints white.
  std::array<bool, 256> light{};
  if (depth <= 8) {
    const unsigned limit = 1u << depth;
    const unsigned entries = h.biClrUsed != 0 && h.biClrUsed < limit ? h.biClrUsed : limit;
    const auto* table = reinterpret_cast<const std::uint8_t*>(info) + h.biSize;
    for (unsigned k = 0; k < entries; ++k)
      light[k] = IsLight(table[4 * k], table[4 * k + 1], table[4 * k + 2]);
  }

  // Source rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which take 16 bytes.
  const std::size_t sourcePitch = (static_cast<std::size_t>(width) * depth + 31) / 32 * 4;
  const std::size_t pitch = MonoBitmap::PitchFor(width);
  storage->assign(pitch * static_cast<std::size_t>(height), 0);
  const auto* source = static_cast<const std::uint8_t*>(bits);
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in = source + row * sourcePitch;
    std::uint8_t* out = storage->data() + row * pitch;
    for (int x = 0; x < width; ++x) {
      bool white = false;
      if (depth == 24) {
        white = IsLight(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
      } else if (depth == 8) {
        white = light[in[x]];
      } else {
        // The left pixel of each pair is in the high four bits.
        white = light[(in[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F];
      }
      if (white) out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return h.biHeight > 0 ? MonoBitmap::BottomUp(storage->data(), width, height, pitch)
                        : MonoBitmap::TopDown(storage->data(), width, height, pitch);
}

}  // namespace ce::gdi
