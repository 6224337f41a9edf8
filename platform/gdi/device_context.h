// Drawing contexts. Every kind draws into a one-bit surface and keeps the
// same text and background state; the kinds differ in where the surface
// lives: a memory context draws into the bitmap selected into it, a printer
// context into its page (printer_context.h), the screen context into the
// framebuffer shared by the device's processes.
#pragma once

#include <memory>
#include <mutex>

#include "platform/gdi/dib_section.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_object.h"
#include "platform/gdi/mono_bitmap.h"

namespace ce::gdi {

class DeviceContext : public GdiObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::DeviceContext; }

  // The surface drawing goes to now.
  virtual MonoBitmap Surface() = 0;
  virtual int DeviceCaps(int index) const;
  // Selects a bitmap; returns the handle it replaces or nullptr when this
  // context takes no bitmaps.
  virtual HGDIOBJ SelectBitmap(HGDIOBJ /*handle*/, const std::shared_ptr<DibSection>& /*bitmap*/) {
    return nullptr;
  }
  // Called when the context is deleted (its handle is already gone).
  virtual void Release() {}

  // Held by every call on the context, so that two threads drawing on one
  // context take turns.
  std::recursive_mutex mutex;
  UINT textAlign = TA_LEFT | TA_TOP;
  int bkMode = OPAQUE;
  COLORREF textColour = RGB(0, 0, 0);
  COLORREF bkColour = RGB(255, 255, 255);
  // The selected font, brush and pen (handle and object); empty while the
  // stock system font, white brush and black pen are selected.
  HGDIOBJ fontHandle = nullptr;
  std::shared_ptr<GdiObject> font;
  HGDIOBJ brushHandle = nullptr;
  std::shared_ptr<GdiObject> brush;
  HGDIOBJ penHandle = nullptr;
  std::shared_ptr<GdiObject> pen;
  // The current position (MoveToEx, LineTo).
  POINT position{0, 0};
};

// A memory context: draws into its selected bitmap (1 × 1 until one is
// selected), with the capabilities of the context it is compatible with.
// The context a handle names; nullptr (last error ERROR_INVALID_HANDLE) for
// any other handle. Every context is of kind DeviceContext, so a look at the
// kind does what a dynamic_cast would.
inline std::shared_ptr<DeviceContext> ContextOfHandle(const void* handle) {
  auto object = ObjectOf(handle);
  if (object == nullptr || object->Kind() != ObjectKind::DeviceContext) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<DeviceContext>(std::move(object));
}

class MemoryContext final : public DeviceContext {
 public:
  explicit MemoryContext(std::shared_ptr<DeviceContext> compatible);

  MonoBitmap Surface() override;
  int DeviceCaps(int index) const override;
  HGDIOBJ SelectBitmap(HGDIOBJ handle, const std::shared_ptr<DibSection>& bitmap) override;
  void Release() override;

 private:
  std::shared_ptr<DeviceContext> compatible_;
  HGDIOBJ bitmapHandle_;
  std::shared_ptr<DibSection> bitmap_;
};

// The stock 1 × 1 bitmap every memory context starts with.
HGDIOBJ StockBitmap();

}  // namespace ce::gdi
