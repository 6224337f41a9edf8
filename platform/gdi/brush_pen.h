// Brushes, pens, the stock objects and what selecting them into a context
// means.
#pragma once

#include <memory>

#include "platform/gdi/device_context.h"
#include "platform/gdi/font_object.h"
#include "platform/gdi/gdi_object.h"
#include "platform/gdi/gdi_screen.h"

namespace ce::gdi {

// A solid brush, or the null brush (paints nothing).
class BrushObject final : public GdiObject {
 public:
  BrushObject(COLORREF colour, bool hollow) : colour_(colour), hollow_(hollow) {}
  ObjectKind Kind() const override { return ObjectKind::Brush; }
  COLORREF Colour() const { return colour_; }
  bool Hollow() const { return hollow_; }

 private:
  COLORREF colour_;
  bool hollow_;
};

// A solid pen of a width in pixels (at least 1), or the null pen.
class PenObject final : public GdiObject {
 public:
  PenObject(int style, int width, COLORREF colour)
      : style_(style), width_(width < 1 ? 1 : width), colour_(colour) {}
  ObjectKind Kind() const override { return ObjectKind::Pen; }
  bool Hollow() const { return style_ == PS_NULL; }
  int Width() const { return width_; }
  COLORREF Colour() const { return colour_; }

 private:
  int style_;
  int width_;
  COLORREF colour_;
};

// True for the handles GetStockObject hands out (DeleteObject leaves them).
bool IsStockObject(HGDIOBJ handle);

// Selects a font, brush or pen into the context (lock held); returns the
// handle of the object of that kind it replaces (a stock object when none
// was selected), nullptr for any other kind.
HGDIOBJ SelectDrawingObject(DeviceContext& dc, HGDIOBJ handle, const std::shared_ptr<GdiObject>& object);

// The objects in use by a context (the stock ones when none is selected).
std::shared_ptr<FontObject> SelectedFont(const DeviceContext& dc);
std::shared_ptr<BrushObject> SelectedBrush(const DeviceContext& dc);
std::shared_ptr<PenObject> SelectedPen(const DeviceContext& dc);

}  // namespace ce::gdi
