/*
 * Draws filled areas, glyphs and single pixels on either 32-bit colour pixels or a one-bit
 * surface, chosen once in the constructor; after that a non-null colour_ means the colour path.
 * Fill, SetPixel and colour glyphs reduce to Span, which writes one horizontal run and relies on
 * its callers for clipping. Glyphs on a one-bit surface go through BlitMono instead, which merges
 * whole bytes or 64-bit words. Colour drawing sets drewOnScreen_, and the destructor then reports
 * a single change however many runs were written.
 */
#include "platform/gdi/paint_canvas.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/gdi/screen_context.h"

namespace ce::gdi {

// Weighs the channels by perceived brightness, with red in the low byte. The weights add up to
// 1000, so the sum runs to 255000 and the cut is near its middle: pure green gives 149685 and is
// light, pure red gives 76245 and is dark.
bool IsLight(COLORREF colour) {
  const unsigned r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  return r * 299 + g * 587 + b * 114 >= 128000;
}

namespace {

// Sets (white) or clears (black) the bits of `mask` in `byte`.
inline void MaskInto(std::uint8_t& byte, std::uint8_t mask, bool white) {
  byte = white ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

}  // namespace

RECT Intersection(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Rectangles that do not meet give an empty result rather than a reversed one, so widths and
  // heights taken from it are not negative.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

PaintCanvas::PaintCanvas(DeviceContext& dc) {
  if (auto* screen = dynamic_cast<ScreenContext*>(&dc)) {
    screen_ = &screen->Framebuffer();
    colour_ = screen_->Pixels();
    stride_ = screen_->Stride();
    width_ = screen_->Width();
    height_ = screen_->Height();
  } else {
    mono_ = dc.Surface();
    // A context without a surface gets a canvas of size zero, so Fill and SetPixel clip everything
    // away.
    width_ = mono_.IsNull() ? 0 : mono_.Width();
    height_ = mono_.IsNull() ? 0 : mono_.Height();
  }
}

PaintCanvas::~PaintCanvas() {
  // The flag is set only on the colour path, where screen_ was set too, so the pointer needs no
  // check here.
  if (drewOnScreen_) screen_->NoteChange();
}

void PaintCanvas::Span(int y, int left, int right, COLORREF colour) {
  if (colour_ != nullptr) {
    // Swaps red and blue: COLORREF keeps red in the low byte, the framebuffer keeps blue there.
    // Pure red 0x0000FF becomes 0xFF0000.
    const std::uint32_t pixel = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    std::fill(colour_ + static_cast<std::ptrdiff_t>(y) * stride_ + left,
              colour_ + static_cast<std::ptrdiff_t>(y) * stride_ + right, pixel);
    drewOnScreen_ = true;
    return;
  }
  std::uint8_t* row = mono_.Row(y);
  if (row == nullptr || left >= right) return;
  const bool white = IsLight(colour);
  const int first = left >> 3;
  // The last byte is the one holding pixel right - 1, as right itself is excluded. A run from 3 to
  // 21 covers bytes 0 to 2, with head mask 0x1F, a whole middle byte and tail mask 0xF8.
  const int last = (right - 1) >> 3;
  const auto headMask = static_cast<std::uint8_t>(0xFF >> (left & 7));
  const auto tailMask = static_cast<std::uint8_t>(0xFF << (7 - ((right - 1) & 7)));
  if (first == last) {
    // Both ends fall in one byte, so the masks are combined: 2 to 5 gives 0x3F & 0xF8 = 0x38.
    // Applying them one after the other would touch pixels outside the run.
    MaskInto(row[first], static_cast<std::uint8_t>(headMask & tailMask), white);
    return;
  }
  MaskInto(row[first], headMask, white);
  if (last - first > 1)
    std::memset(row + first + 1, white ? 0xFF : 0x00, static_cast<std::size_t>(last - first - 1));
  MaskInto(row[last], tailMask, white);
}

void PaintCanvas::Fill(const RECT& area, COLORREF colour) {
  const RECT r = Intersection(area, Bounds());
  for (int y = r.top; y < r.bottom; ++y) {
    if (r.left < r.right) Span(y, r.left, r.right, colour);
  }
}

void PaintCanvas::DrawGlyph(const Glyph& glyph, int x, int baseline, COLORREF colour, const RECT& clip) {
  // A glyph wholly outside the clip is skipped before any position is
  // worked out in int, so pen positions near the ends of the int range
  // cannot overflow.
  const long long left64 = static_cast<long long>(x) + glyph.left;
  const long long top64 = static_cast<long long>(baseline) - glyph.top;
  if (left64 >= clip.right || left64 + glyph.width <= clip.left || top64 >= clip.bottom ||
      top64 + glyph.rows <= clip.top)
    return;
  const int left = static_cast<int>(left64);
  const int top = static_cast<int>(top64);
  // Rows count from the glyph's own top, while the columns below are canvas positions.
  const int rowFrom = std::max(0, static_cast<int>(clip.top) - top);
  const int rowTo = std::min(glyph.rows, static_cast<int>(clip.bottom) - top);
  const int from = std::max(left, static_cast<int>(clip.left));
  const int to = std::min(left + glyph.width, static_cast<int>(clip.right));
  if (from >= to) return;
  if (colour_ == nullptr) {
    BlitMono(glyph, left, top, rowFrom, rowTo, from, to, IsLight(colour));
    return;
  }
  for (int gy = rowFrom; gy < rowTo; ++gy) {
    const std::uint8_t* bits = glyph.bits.data() + static_cast<std::ptrdiff_t>(gy) * glyph.pitch;
    int run = -1;
    // Runs one column past the end, where the pixel counts as off, so that a run reaching the
    // right edge is still drawn.
    for (int gx = from - left; gx <= to - left; ++gx) {
      const bool on = gx < to - left && (bits[gx >> 3] & (0x80 >> (gx & 7))) != 0;
      if (on && run < 0) run = gx;
      if (!on && run >= 0) {
        Span(top + gy, left + run, left + gx, colour);
        run = -1;
      }
    }
  }
}

void PaintCanvas::BlitMono(const Glyph& glyph, int left, int top, int rowFrom, int rowTo, int from, int to,
                           bool white) {
  std::uint8_t* row = mono_.Row(top + rowFrom);
  // Checking the first and last rows is enough, since the loops step only through the rows between
  // them. The caller guarantees at least one row and one column.
  if (row == nullptr || mono_.Row(top + rowTo - 1) == nullptr) return;
  const std::ptrdiff_t step = mono_.Step();
  const int firstByte = from >> 3;
  const int count = ((to - 1) >> 3) - firstByte + 1;
  const int pitch = glyph.pitch;
  const std::uint8_t* bits = glyph.bits.data() + static_cast<std::ptrdiff_t>(rowFrom) * pitch;
  const auto fill = static_cast<std::uint8_t>(white ? 0xFF : 0x00);
  // The glyph column under the first byte's first pixel: -7..-1 when the
  // glyph starts inside that byte.
  const int offset = firstByte * 8 - left;
  if (count <= 8 && pitch <= 8) {
    // The usual glyph: its row as one 64-bit word (first pixel in the top
    // bit), shifted onto the surface's bytes and masked to the clip.
    const int lead = from - firstByte * 8;
    const int end = to - firstByte * 8;
    // Keeps surface pixels lead to end - 1, counted from the first byte: lead 3 and end 10 give
    // 0x1FC0 in the top 16 bits. With at most eight bytes, end is 1 to 64, so the shift stays
    // below 64.
    const std::uint64_t clipMask = (~std::uint64_t{0} >> lead) & (~std::uint64_t{0} << (64 - end));
    // Whether the eight bytes from the first lie inside the row's storage.
    const bool whole =
        static_cast<std::size_t>(firstByte) + 8 <= static_cast<std::size_t>(step < 0 ? -step : step);
    for (int gy = rowFrom; gy < rowTo; ++gy, row += step, bits += pitch) {
      // Bytes past the row (the next row, the padding) fall beyond the
      // glyph's width and so outside the mask.
      std::uint64_t word;
      // Loads eight bytes whatever the pitch is, so glyph.bits must stay readable that far from
      // the start of its last row.
      std::memcpy(&word, bits, sizeof word);
      // Puts the first byte on top, so that shifting the word right moves pixels right on the
      // surface.
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      word = (offset >= 0 ? word << offset : word >> -offset) & clipMask;
      if (whole) {
        // Eight bytes of the row at once; those outside the mask are
        // written back as they were.
        std::uint64_t surface;
        std::memcpy(&surface, row + firstByte, sizeof surface);
        // Back to memory order, to match the surface word, which was loaded unswapped.
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        surface = white ? surface | word : surface & ~word;
        std::memcpy(row + firstByte, &surface, sizeof surface);
        continue;
      }
      for (int i = 0; i < count; ++i) {
        const auto mask = static_cast<std::uint8_t>(word >> (56 - 8 * i));
        std::uint8_t& byte = row[firstByte + i];
        byte = static_cast<std::uint8_t>((byte & ~mask) | (mask & fill));
      }
    }
    return;
  }
  // Wider glyphs, a byte of the surface at a time.
  const auto headMask = static_cast<std::uint8_t>(0xFF >> (from & 7));
  const auto tailMask = static_cast<std::uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  for (int gy = rowFrom; gy < rowTo; ++gy, row += step, bits += pitch) {
    for (int b = 0; b < count; ++b) {
      const int at = offset + b * 8;
      unsigned window;
      if (at < 0) {
        // Only the first byte can get here, as offset is at least -7 and each further byte adds 8.
        window = static_cast<unsigned>(bits[0]) >> -at;
      } else {
        const int index = at >> 3;
        const int shift = at & 7;
        window = static_cast<unsigned>(bits[index]) << shift;
        // At glyph column 11 the shift is 3: the low five bits of byte 1 are joined by the top
        // three of byte 2. The pitch test keeps the last byte of a row from picking up the next
        // row.
        if (shift != 0 && index + 1 < pitch) window |= static_cast<unsigned>(bits[index + 1]) >> (8 - shift);
      }
      auto mask = static_cast<std::uint8_t>(window);
      if (b == 0) mask &= headMask;
      if (b == count - 1) mask &= tailMask;
      std::uint8_t& byte = row[firstByte + b];
      byte = static_cast<std::uint8_t>((byte & ~mask) | (mask & fill));
    }
  }
}

void PaintCanvas::SetPixel(int x, int y, COLORREF colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Span does not check columns, hence the test above.
  Span(y, x, x + 1, colour);
}

COLORREF PaintCanvas::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
  if (colour_ != nullptr) {
    const std::uint32_t p = colour_[static_cast<std::ptrdiff_t>(y) * stride_ + x];
    return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
  }
  // A one-bit surface does not remember the colour drawn: pure red reads back as black.
  return mono_.IsWhite(x, y) ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

}  // namespace ce::gdi
