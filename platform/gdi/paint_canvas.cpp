#include "platform/gdi/paint_canvas.h"

#include <algorithm>

#include "platform/gdi/screen_context.h"

namespace ce::gdi {

bool IsLight(COLORREF colour) {
  const unsigned r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  return r * 299 + g * 587 + b * 114 >= 128000;
}

RECT Intersection(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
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
    width_ = mono_.IsNull() ? 0 : mono_.Width();
    height_ = mono_.IsNull() ? 0 : mono_.Height();
  }
}

PaintCanvas::~PaintCanvas() {
  if (drewOnScreen_) screen_->NoteChange();
}

void PaintCanvas::Span(int y, int left, int right, COLORREF colour) {
  if (colour_ != nullptr) {
    const std::uint32_t pixel = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    std::fill(colour_ + static_cast<std::ptrdiff_t>(y) * stride_ + left,
              colour_ + static_cast<std::ptrdiff_t>(y) * stride_ + right, pixel);
    drewOnScreen_ = true;
    return;
  }
  std::uint8_t* row = mono_.Row(y);
  if (row == nullptr) return;
  const bool white = IsLight(colour);
  for (int x = left; x < right;) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
    if ((x & 7) == 0 && right - x >= 8) {
      row[x >> 3] = white ? 0xFF : 0x00;
      x += 8;
      continue;
    }
    row[x >> 3] = white ? static_cast<std::uint8_t>(row[x >> 3] | mask)
                        : static_cast<std::uint8_t>(row[x >> 3] & ~mask);
    ++x;
  }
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
  const int rowFrom = std::max(0, static_cast<int>(clip.top) - top);
  const int rowTo = std::min(glyph.rows, static_cast<int>(clip.bottom) - top);
  for (int gy = rowFrom; gy < rowTo; ++gy) {
    const std::uint8_t* bits = glyph.bits.data() + static_cast<std::ptrdiff_t>(gy) * glyph.pitch;
    int run = -1;
    for (int gx = 0; gx <= glyph.width; ++gx) {
      const bool on = gx < glyph.width && (bits[gx >> 3] & (0x80 >> (gx & 7))) != 0;
      if (on && run < 0) run = gx;
      if (!on && run >= 0) {
        const int from = std::max(left + run, static_cast<int>(clip.left));
        const int to = std::min(left + gx, static_cast<int>(clip.right));
        if (from < to) Span(top + gy, from, to, colour);
        run = -1;
      }
    }
  }
}

void PaintCanvas::SetPixel(int x, int y, COLORREF colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  Span(y, x, x + 1, colour);
}

COLORREF PaintCanvas::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
  if (colour_ != nullptr) {
    const std::uint32_t p = colour_[static_cast<std::ptrdiff_t>(y) * stride_ + x];
    return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
  }
  return mono_.IsWhite(x, y) ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

}  // namespace ce::gdi
