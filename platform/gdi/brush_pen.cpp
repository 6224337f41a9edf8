/*
 * Creates brushes and pens, keeps the stock ones, and paints rectangles, lines and pixels with
 * what a device context has selected. A drawing call turns its handle into the context, gives up
 * if there is none, and holds the context's mutex while it paints through a PaintCanvas. A context
 * without a selection of its own falls back to the white brush, the black pen and the system font.
 * The stock brushes and pens are made together on first use and shared by all contexts.
 */
#include "platform/gdi/brush_pen.h"

#include <array>
#include <mutex>

#include "platform/gdi/paint_canvas.h"
#include "platform/kernel/kernel.h"

namespace ce {

using gdi::BrushObject;
using gdi::DeviceContext;
using gdi::PenObject;

namespace gdi {
namespace {

// Both arrays use the stock index: the handle is what callers get, the object what drawing uses.
// Slots that are not filled stay null.
struct StockObjects {
  std::array<HGDIOBJ, 18> handles{};
  std::array<std::shared_ptr<GdiObject>, 18> objects{};
};

// A function's static is initialised once even when threads race for it, so every caller sees the
// same handles.
StockObjects& Stock() {
  static StockObjects stock = [] {
    StockObjects s;
    auto put = [&s](int index, std::shared_ptr<GdiObject> object) {
      // Stored before the next line moves the pointer away; the other way round the slot would
      // hold null.
      s.objects[index] = object;
      s.handles[index] = AddObject(std::move(object));
    };
    put(WHITE_BRUSH, std::make_shared<BrushObject>(RGB(255, 255, 255), false));
    put(LTGRAY_BRUSH, std::make_shared<BrushObject>(RGB(192, 192, 192), false));
    put(GRAY_BRUSH, std::make_shared<BrushObject>(RGB(128, 128, 128), false));
    put(DKGRAY_BRUSH, std::make_shared<BrushObject>(RGB(64, 64, 64), false));
    put(BLACK_BRUSH, std::make_shared<BrushObject>(RGB(0, 0, 0), false));
    put(NULL_BRUSH, std::make_shared<BrushObject>(RGB(0, 0, 0), true));
    put(WHITE_PEN, std::make_shared<PenObject>(PS_SOLID, 1, RGB(255, 255, 255)));
    put(BLACK_PEN, std::make_shared<PenObject>(PS_SOLID, 1, RGB(0, 0, 0)));
    put(NULL_PEN, std::make_shared<PenObject>(PS_NULL, 1, RGB(0, 0, 0)));
    return s;
  }();
  return stock;
}

// The cast is unchecked, so the index must be a slot filled with an object of type T.
template <class T>
std::shared_ptr<T> StockAs(int index) {
  return std::static_pointer_cast<T>(Stock().objects[index]);
}

}  // namespace

bool IsStockObject(HGDIOBJ handle) {
  // Has to come first: unfilled slots hold null, so a null handle would otherwise be found among
  // them.
  if (handle == nullptr) return false;
  // Not StockSystemFont(): deleting a bitmap must not read the fonts.
  if (handle == StockSystemFontIfMade()) return true;
  for (HGDIOBJ h : Stock().handles) {
    if (h == handle) return true;
  }
  return false;
}

// Puts the object into the context and returns the handle it replaces. For fonts, brushes and pens
// a context still on its default reports the stock handle, so the caller can select it back later.
// Other kinds change nothing and give null.
HGDIOBJ SelectDrawingObject(DeviceContext& dc, HGDIOBJ handle, const std::shared_ptr<GdiObject>& object) {
  HGDIOBJ previous = nullptr;
  switch (object->Kind()) {
    case ObjectKind::Font:
      previous = dc.fontHandle != nullptr ? dc.fontHandle : StockSystemFont();
      // A handle can only be the stock font's once that has been made.
      if (const HGDIOBJ stock = StockSystemFontIfMade(); stock != nullptr && handle == stock) {
        // The stock font is stored as "nothing selected", which makes SelectedFont ask for the
        // system font at each use.
        dc.fontHandle = nullptr;
        dc.font = nullptr;
      } else {
        dc.fontHandle = handle;
        dc.font = object;
      }
      return previous;
    case ObjectKind::Brush:
      previous = dc.brushHandle != nullptr ? dc.brushHandle : Stock().handles[WHITE_BRUSH];
      dc.brushHandle = handle;
      // Handle and object change together; the shared pointer keeps the brush alive for as long as
      // it is selected.
      dc.brush = object;
      return previous;
    case ObjectKind::Pen:
      previous = dc.penHandle != nullptr ? dc.penHandle : Stock().handles[BLACK_PEN];
      dc.penHandle = handle;
      dc.pen = object;
      return previous;
    default:
      return nullptr;
  }
}

std::shared_ptr<FontObject> SelectedFont(const DeviceContext& dc) {
  if (dc.font != nullptr) return std::static_pointer_cast<FontObject>(dc.font);
  return SystemFontObject();
}

std::shared_ptr<BrushObject> SelectedBrush(const DeviceContext& dc) {
  if (dc.brush != nullptr) return std::static_pointer_cast<BrushObject>(dc.brush);
  return StockAs<BrushObject>(WHITE_BRUSH);
}

std::shared_ptr<PenObject> SelectedPen(const DeviceContext& dc) {
  if (dc.pen != nullptr) return std::static_pointer_cast<PenObject>(dc.pen);
  return StockAs<PenObject>(BLACK_PEN);
}

}  // namespace gdi

namespace {

std::shared_ptr<DeviceContext> ContextOf(HDC dc) { return gdi::ContextOfHandle(dc); }

// Draws a line of the pen from (x0, y0) to (x1, y1), the end point
// excluded; a wide pen is a square of its width centred on each point.
void DrawLine(gdi::PaintCanvas& canvas, const PenObject& pen, int x0, int y0, int x1, int y1) {
  if (pen.Hollow()) return;
  // Bresenham's method with dy kept negative, so one error term serves all directions. From (0, 0)
  // to (3, 1), dx is 3, dy is -1 and err starts at 2; the points painted are (0, 0), (1, 0) and
  // (2, 1).
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  const int w = pen.Width();
  int err = dx + dy;
  int x = x0, y = y0;
  while (x != x1 || y != y1) {
    // The right and bottom edges are excluded: width 1 covers x alone, width 2 covers x and x + 1,
    // width 3 covers x - 1 to x + 1.
    canvas.Fill(RECT{x - (w - 1) / 2, y - (w - 1) / 2, x + w / 2 + 1, y + w / 2 + 1}, pen.Colour());
    // Taken once before err changes, so that both tests judge the same point and a diagonal step
    // can move x and y together.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace

HGDIOBJ GetStockObject(int index) {
  // The font indices lie above NULL_PEN, so they must be handled before the range check.
  if (index == SYSTEM_FONT || index == DEFAULT_GUI_FONT) return gdi::StockSystemFont();
  if (index < 0 || index > NULL_PEN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return gdi::Stock().handles[index];
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  // Keeps the 24 colour bits and drops the top byte.
  return static_cast<HBRUSH>(gdi::AddObject(std::make_shared<BrushObject>(colour & 0x00FFFFFF, false)));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  if (style != PS_SOLID && style != PS_DASH && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HPEN>(gdi::AddObject(std::make_shared<PenObject>(style, width, colour & 0x00FFFFFF)));
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  auto context = ContextOf(dc);
  if (context == nullptr) return FALSE;
  // Corners may come in any order; the insets below rely on left <= right and top <= bottom.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  std::lock_guard lock(context->mutex);
  gdi::PaintCanvas canvas = gdi::PaintCanvas::Of(*context);
  auto brush = gdi::SelectedBrush(*context);
  auto pen = gdi::SelectedPen(*context);
  const int w = pen->Hollow() ? 0 : pen->Width();
  // The inside is shrunk by the pen's width to leave room for the border: 0 to 10 with a pen of 1
  // fills 1 to 9. Under a hollow pen the brush reaches the edges.
  if (!brush->Hollow()) canvas.Fill(RECT{left + w, top + w, right - w, bottom - w}, brush->Colour());
  if (w > 0) {
    const COLORREF c = pen->Colour();
    // The limits keep a pen wider than the rectangle from painting outside it: from top 0 to
    // bottom 2, a pen of 3 stops at 2.
    canvas.Fill(RECT{left, top, right, std::min(top + w, bottom)}, c);
    canvas.Fill(RECT{left, std::max(bottom - w, top), right, bottom}, c);
    canvas.Fill(RECT{left, top, std::min(left + w, right), bottom}, c);
    canvas.Fill(RECT{std::max(right - w, left), top, right, bottom}, c);
  }
  return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brushHandle) {
  auto context = ContextOf(dc);
  if (context == nullptr) return 0;
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto brush = gdi::ObjectAs<BrushObject>(brushHandle);
  if (brush == nullptr) return 0;
  std::lock_guard lock(context->mutex);
  // A hollow brush paints nothing, yet the call still counts as done.
  if (!brush->Hollow()) gdi::PaintCanvas::Of(*context).Fill(*rect, brush->Colour());
  return 1;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  auto context = ContextOf(dc);
  if (context == nullptr) return FALSE;
  std::lock_guard lock(context->mutex);
  // Read before the position is overwritten; a caller that does not need it passes null.
  if (previous != nullptr) *previous = context->position;
  context->position = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  auto context = ContextOf(dc);
  if (context == nullptr) return FALSE;
  std::lock_guard lock(context->mutex);
  gdi::PaintCanvas canvas = gdi::PaintCanvas::Of(*context);
  DrawLine(canvas, *gdi::SelectedPen(*context), context->position.x, context->position.y, x, y);
  // The end point was not painted, but the next LineTo starts there, so joined lines paint each
  // corner from the following line.
  context->position = POINT{x, y};
  return TRUE;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  auto context = ContextOf(dc);
  if (context == nullptr) return CLR_INVALID;
  std::lock_guard lock(context->mutex);
  gdi::PaintCanvas canvas = gdi::PaintCanvas::Of(*context);
  canvas.SetPixel(x, y, colour);
  // Reads the pixel back, so the caller learns what the canvas now holds and not just what was
  // asked for.
  return canvas.Pixel(x, y);
}

COLORREF GetPixel(HDC dc, int x, int y) {
  auto context = ContextOf(dc);
  if (context == nullptr) return CLR_INVALID;
  std::lock_guard lock(context->mutex);
  return gdi::PaintCanvas::Of(*context).Pixel(x, y);
}

}  // namespace ce
