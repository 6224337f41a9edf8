// The GDI calls: argument checks and translation to the context and object
// model (device_context.h, printer_context.h).
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gdi/brush_pen.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/dib_blit.h"
#include "platform/gdi/dib_convert.h"
#include "platform/gdi/dib_section.h"
#include "platform/gdi/font_object.h"
#include "platform/gdi/printer_context.h"
#include "platform/kernel/kernel.h"

namespace ce {

using gdi::DeviceContext;
using gdi::DibSection;
using gdi::PrinterContext;

namespace {

// Turns handles into shared objects and passes each call on to the context, bitmap or printer
// behind it. A typical call looks up its handle, returns its failure value if nothing fits, checks
// its arguments, locks the context's mutex and only then touches the surface or the text state.
// Printer document calls take a narrower path through OnPrinter, which accepts printer contexts
// alone. Drawing calls fetch the surface under the lock and leave clipping and raster work to the
// bitmap code. Create calls register new objects in the handle table, and delete calls take them
// out again.
std::shared_ptr<DeviceContext> ContextOf(HDC dc) { return gdi::ContextOfHandle(dc); }

std::shared_ptr<PrinterContext> PrinterOf(HDC dc) { return gdi::ObjectAs<PrinterContext>(dc); }

// Runs `call` on a printer context under its lock; `failed` for any other
// handle.
template <typename F>
int OnPrinter(HDC dc, int failed, F call) {
  // The shared pointer is declared before the lock, so the mutex is released before the last
  // reference to the printer can go.
  auto printer = PrinterOf(dc);
  if (printer == nullptr) return failed;
  std::lock_guard lock(printer->mutex);
  return call(*printer);
}

}  // namespace

HDC CreateDC(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode) {
  auto printer = PrinterContext::Create(driver, device, port, mode);
  if (printer == nullptr) return nullptr;
  return static_cast<HDC>(gdi::AddObject(printer));
}

BOOL DeleteDC(HDC dc) {
  // RemoveObject also serves bitmaps, fonts and other handles, so the kind is checked first;
  // otherwise a wrong handle would be taken out of the table before the cast below rejects it.
  if (ContextOf(dc) == nullptr) return FALSE;
  auto context = std::dynamic_pointer_cast<DeviceContext>(gdi::RemoveObject(dc));
  // Null here means the handle went between the lookup and the removal, for example when two
  // threads delete the same context; only one of them reaches Release.
  if (context == nullptr) return FALSE;
  // Waits for a drawing call that already holds the context, so Release does not run in the middle
  // of it.
  std::lock_guard lock(context->mutex);
  context->Release();
  return TRUE;
}

int StartDoc(HDC dc, const DOCINFOW* info) {
  return OnPrinter(dc, SP_ERROR, [&](PrinterContext& p) { return p.StartDoc(info); });
}
int EndDoc(HDC dc) {
  return OnPrinter(dc, SP_ERROR, [](PrinterContext& p) { return p.EndDoc(); });
}
int AbortDoc(HDC dc) {
  return OnPrinter(dc, SP_ERROR, [](PrinterContext& p) { return p.AbortDoc(); });
}
int StartPage(HDC dc) {
  return OnPrinter(dc, SP_ERROR, [](PrinterContext& p) { return p.StartPage(); });
}
int EndPage(HDC dc) {
  return OnPrinter(dc, SP_ERROR, [](PrinterContext& p) { return p.EndPage(); });
}

int ExtEscape(HDC dc, int code, int inSize, LPCSTR in, int outSize, LPSTR out) {
  return OnPrinter(dc, 0, [&](PrinterContext& p) { return p.Escape(code, inSize, in, outSize, out); });
}

int GetDeviceCaps(HDC dc, int index) {
  auto context = ContextOf(dc);
  if (context == nullptr) return 0;
  std::lock_guard lock(context->mutex);
  return context->DeviceCaps(index);
}

int StretchDIBits(HDC dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, UINT /*usage*/, DWORD rop) {
  auto context = ContextOf(dc);
  if (context == nullptr) return 0;
  gdi::MonoBitmap source = gdi::DibView(info, bits);
  // A colour bitmap is drawn from a one-bit copy (mid-grey threshold).
  std::vector<std::uint8_t> converted;
  // The vector that receives the converted copy is declared at function level because it has to
  // last until StretchBits has read from it.
  if (source.IsNull()) source = gdi::ConvertedDibView(info, bits, &converted);
  if (source.IsNull() || !gdi::IsSupportedRop(rop) || wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A bottom-up bitmap counts ySrc from its bottom row: the source
  // rectangle's top row is row (height − ySrc − hSrc) from the top.
  const long long ySrcTop = info->bmiHeader.biHeight > 0
                                ? static_cast<long long>(source.Height()) - ySrc - hSrc
                                : static_cast<long long>(ySrc);
  std::lock_guard lock(context->mutex);
  gdi::MonoBitmap target = context->Surface();
  // For a bottom-up bitmap of 100 rows, ySrc 10 and hSrc 20 give ySrcTop 100 − 10 − 20 = 70, so
  // rows 70 to 89 from the top are read. The sum is done in 64 bits so that extreme arguments
  // cannot overflow before clipping.
  return gdi::StretchBits(target, xDest, yDest, wDest, hDest, source, xSrc, ySrcTop, wSrc, hSrc, rop);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  auto context = ContextOf(dc);
  if (context == nullptr) return FALSE;
  // Only operations that need no source are accepted; BitBlt sends exactly these three here.
  if (rop != WHITENESS && rop != BLACKNESS && rop != DSTINVERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Negative sizes extend left or up from (x, y); the rectangle is clipped
  // to the surface before it is drawn.
  auto clamp = [](long long v) { return static_cast<int>(std::clamp<long long>(v, -1, 1 << 20)); };
  // With x 10 and width -4 the edges become left 6 and right 10. Adding in 64 bits and then
  // clamping to -1 … 1048576 keeps a sum such as 2147483647 + 10 from wrapping round to a negative
  // edge.
  int left = clamp(width < 0 ? static_cast<long long>(x) + width : x);
  int right = clamp(width < 0 ? x : static_cast<long long>(x) + width);
  int top = clamp(height < 0 ? static_cast<long long>(y) + height : y);
  int bottom = clamp(height < 0 ? y : static_cast<long long>(y) + height);
  std::lock_guard lock(context->mutex);
  gdi::MonoBitmap target = context->Surface();
  if (rop == DSTINVERT) {
    target.Invert(left, top, right, bottom);
  } else {
    target.Fill(left, top, right, bottom, rop == WHITENESS);
  }
  return TRUE;
}

BOOL BitBlt(HDC dest, int xDest, int yDest, int width, int height, HDC source, int xSrc, int ySrc,
            DWORD rop) {
  // Handled before the source handle is looked up, so these operations work with a null source
  // and, through PatBlt, accept negative sizes, which the copying path below refuses.
  if (rop == WHITENESS || rop == BLACKNESS || rop == DSTINVERT)
    return PatBlt(dest, xDest, yDest, width, height, rop);
  auto target = ContextOf(dest);
  auto from = ContextOf(source);
  if (target == nullptr || from == nullptr) return FALSE;
  if (!gdi::IsSupportedRop(rop) || width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both mutexes are taken in one step, so two threads copying between the same two contexts in
  // opposite directions cannot deadlock.
  std::scoped_lock lock(target->mutex, from->mutex);
  gdi::MonoBitmap to = target->Surface();
  gdi::MonoBitmap sourceSurface = from->Surface();
  if (target == from) {
    // Overlapping copy within one surface: go through a copy of the source.
    std::vector<std::uint8_t> copy(gdi::MonoBitmap::PitchFor(sourceSurface.Width()) *
                                   static_cast<std::size_t>(sourceSurface.Height()));
    gdi::MonoBitmap snapshot =
        gdi::MonoBitmap::TopDown(copy.data(), sourceSurface.Width(), sourceSurface.Height(),
                                 gdi::MonoBitmap::PitchFor(sourceSurface.Width()));
    for (int y = 0; y < sourceSurface.Height(); ++y) {
      // Copies row by row because the surface may have another pitch or row order than the
      // top-down snapshot. Widths round up to whole bytes: 13 pixels take (13 + 7) / 8 = 2.
      std::memcpy(snapshot.Row(y), sourceSurface.Row(y),
                  static_cast<std::size_t>((sourceSurface.Width() + 7) / 8));
    }
    gdi::StretchBits(to, xDest, yDest, width, height, snapshot, xSrc, ySrc, width, height, rop);
    return TRUE;
  }
  // The row count is dropped, so a copy that is clipped away entirely still returns TRUE.
  gdi::StretchBits(to, xDest, yDest, width, height, sourceSurface, xSrc, ySrc, width, height, rop);
  return TRUE;
}

UINT SetTextAlign(HDC dc, UINT align) {
  auto context = ContextOf(dc);
  if (context == nullptr) return GDI_ERROR;
  std::lock_guard lock(context->mutex);
  UINT previous = context->textAlign;
  context->textAlign = align;
  return previous;
}

UINT GetTextAlign(HDC dc) {
  auto context = ContextOf(dc);
  // GDI_ERROR is -1 and becomes 0xFFFFFFFF in the unsigned result.
  return context == nullptr ? GDI_ERROR : context->textAlign;
}

int SetBkMode(HDC dc, int mode) {
  auto context = ContextOf(dc);
  if (context == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) {
    if (context != nullptr) SetLastError(ERROR_INVALID_PARAMETER);
    // Zero cannot be mistaken for an earlier mode, since the valid modes are 1 and 2.
    return 0;
  }
  std::lock_guard lock(context->mutex);
  int previous = context->bkMode;
  context->bkMode = mode;
  return previous;
}

int GetBkMode(HDC dc) {
  auto context = ContextOf(dc);
  return context == nullptr ? 0 : context->bkMode;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  auto context = ContextOf(dc);
  if (context == nullptr) return CLR_INVALID;
  std::lock_guard lock(context->mutex);
  COLORREF previous = context->textColour;
  context->textColour = colour;
  return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  auto context = ContextOf(dc);
  if (context == nullptr) return CLR_INVALID;
  std::lock_guard lock(context->mutex);
  COLORREF previous = context->bkColour;
  context->bkColour = colour;
  return previous;
}

HDC CreateCompatibleDC(HDC dc) {
  std::shared_ptr<DeviceContext> compatible;
  if (dc != nullptr) {
    compatible = ContextOf(dc);
    // A bad handle fails here instead of falling through as a null pointer, which would stand for
    // the screen.
    if (compatible == nullptr) return nullptr;
  }
  return static_cast<HDC>(gdi::AddObject(std::make_shared<gdi::MemoryContext>(compatible)));
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD /*offset*/) {
  // Cleared first, so every failure return below leaves the caller with a null pointer.
  if (bits != nullptr) *bits = nullptr;
  if (section != nullptr || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The context is only checked for validity; the section is built from `info` alone.
  if (dc != nullptr && ContextOf(dc) == nullptr) return nullptr;
  auto dib = DibSection::Create(info);
  if (dib == nullptr) return nullptr;
  if (bits != nullptr) *bits = dib->Bits();
  return gdi::AddObject(dib);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto context = ContextOf(dc);
  if (context == nullptr) return nullptr;
  auto found = gdi::ObjectOf(object);
  if (found == nullptr) return nullptr;
  if (found->Kind() == gdi::ObjectKind::Font || found->Kind() == gdi::ObjectKind::Brush ||
      found->Kind() == gdi::ObjectKind::Pen) {
    std::lock_guard lock(context->mutex);
    // The handle goes along with the object so that a later selection can return it as the one
    // replaced.
    return gdi::SelectDrawingObject(*context, object, found);
  }
  auto bitmap = std::dynamic_pointer_cast<DibSection>(found);
  // Reached by any other kind of object, such as a context handle passed by mistake.
  if (bitmap == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard lock(context->mutex);
  return context->SelectBitmap(object, bitmap);
}

BOOL DeleteObject(HGDIOBJ object) {
  auto found = gdi::ObjectOf(object);
  if (found == nullptr) return FALSE;
  // Tested before the selection check below, so a stock bitmap gives TRUE even while a context
  // holds it.
  if (object == gdi::StockBitmap() || gdi::IsStockObject(object)) return TRUE;
  // Contexts must go through DeleteDC, which also calls Release.
  if (found->Kind() == gdi::ObjectKind::DeviceContext) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only bitmaps are refused while selected; fonts, brushes and pens pass on to the removal.
  if (auto bitmap = std::dynamic_pointer_cast<DibSection>(found); bitmap != nullptr && bitmap->selectedInto) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  gdi::RemoveObject(object);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  if (auto font = std::dynamic_pointer_cast<gdi::FontObject>(gdi::ObjectOf(object))) {
    if (out == nullptr) return static_cast<int>(sizeof(LOGFONTW));
    // A larger buffer is accepted, but only the LOGFONTW part of it is written.
    if (size < static_cast<int>(sizeof(LOGFONTW))) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(out, &font->Logical(), sizeof(LOGFONTW));
    return static_cast<int>(sizeof(LOGFONTW));
  }
  auto bitmap = gdi::ObjectAs<DibSection>(object);
  if (bitmap == nullptr) return 0;
  if (out == nullptr) return static_cast<int>(sizeof(DIBSECTION));
  if (size < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Zeroed first, so the bit fields, section handle and offset, which are not set below, read as
  // zero.
  DIBSECTION ds{};
  ds.dsBm.bmType = 0;
  ds.dsBm.bmWidth = bitmap->Width();
  ds.dsBm.bmHeight = bitmap->Height();
  ds.dsBm.bmWidthBytes = static_cast<LONG>(bitmap->Pitch());
  ds.dsBm.bmPlanes = 1;
  ds.dsBm.bmBitsPixel = 1;
  ds.dsBm.bmBits = bitmap->Bits();
  ds.dsBmih = bitmap->Header();
  // A size between the two structures gets only the BITMAP. The shorter copy works because dsBm is
  // the first member of DIBSECTION.
  int n = size >= static_cast<int>(sizeof(DIBSECTION)) ? static_cast<int>(sizeof(DIBSECTION))
                                                       : static_cast<int>(sizeof(BITMAP));
  std::memcpy(out, &ds, static_cast<std::size_t>(n));
  return n;
}

}  // namespace ce
