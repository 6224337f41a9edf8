// Where the colour drawing calls (text, rectangles, fills, lines) put their
// pixels: the colour framebuffer of a screen context, or the one-bit
// surface of any other context, where a light colour sets the bit (white)
// and a dark one clears it (black).
#pragma once

#include <cstdint>

#include "platform/gdi/device_context.h"
#include "platform/gdi/font_instance.h"
#include "platform/gdi/mono_bitmap.h"
#include "platform/gdi/screen_framebuffer.h"

namespace ce::gdi {

// Whether a colour is drawn as white on a one-bit surface.
bool IsLight(COLORREF colour);
RECT Intersection(const RECT& a, const RECT& b);

class PaintCanvas {
 public:
  // The canvas of a context (call with the context's lock held).
  static PaintCanvas Of(DeviceContext& dc) { return PaintCanvas(dc); }
  explicit PaintCanvas(DeviceContext& dc);
  // A canvas of the screen that drew counts one change of the screen when
  // its drawing call is done.
  ~PaintCanvas();
  PaintCanvas(const PaintCanvas&) = delete;
  PaintCanvas& operator=(const PaintCanvas&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  RECT Bounds() const { return RECT{0, 0, width_, height_}; }

  // Fills [left, right) × [top, bottom), clipped to the canvas.
  void Fill(const RECT& area, COLORREF colour);
  // Draws the glyph's set bits with its origin at (x, baseline), inside
  // `clip` (already within the canvas).
  void DrawGlyph(const Glyph& glyph, int x, int baseline, COLORREF colour, const RECT& clip);
  void SetPixel(int x, int y, COLORREF colour);
  // CLR_INVALID outside the canvas.
  COLORREF Pixel(int x, int y) const;

 private:
  // One run of pixels of row y, already clipped.
  void Span(int y, int left, int right, COLORREF colour);
  // The glyph's rows [rowFrom, rowTo) at (left, top) into the one-bit
  // surface, byte by byte, within the columns [from, to).
  void BlitMono(const Glyph& glyph, int left, int top, int rowFrom, int rowTo, int from, int to, bool white);

  MonoBitmap mono_;
  ScreenFramebuffer* screen_ = nullptr;
  bool drewOnScreen_ = false;
  std::uint32_t* colour_ = nullptr;
  int stride_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace ce::gdi
