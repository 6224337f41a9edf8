/*
 * Answers capability queries and tracks which one-bit bitmap a memory context draws into. A memory
 * context holds a bitmap at all times: the shared 1 × 1 stock one from construction and again
 * after Release, a selected one in between. SelectBitmap and Release keep the bitmap's
 * selectedInto mark in step, and the stock bitmap is never marked, so that many contexts can hold
 * it at once.
 */
#include "platform/gdi/device_context.h"

namespace ce::gdi {

int DeviceContext::DeviceCaps(int index) const {
  // A memory context of the screen: one bit per pixel.
  switch (index) {
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case BITSPIXEL:
    case PLANES:
      return 1;
    case NUMCOLORS:
      return 2;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    default:
      return 0;
  }
}

namespace {
struct Stock {
  HGDIOBJ handle = nullptr;
  std::shared_ptr<DibSection> bitmap;
};

// Built and registered on first use; the static initialiser runs once even when several threads
// arrive together.
Stock& TheStock() {
  static Stock stock = [] {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = 1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 1;
    Stock s;
    s.bitmap = DibSection::Create(&info);
    s.handle = AddObject(s.bitmap);
    return s;
  }();
  return stock;
}
}  // namespace

HGDIOBJ StockBitmap() { return TheStock().handle; }

MemoryContext::MemoryContext(std::shared_ptr<DeviceContext> compatible)
    : compatible_(std::move(compatible)), bitmapHandle_(TheStock().handle), bitmap_(TheStock().bitmap) {}

MonoBitmap MemoryContext::Surface() { return bitmap_->View(); }

int MemoryContext::DeviceCaps(int index) const {
  if (compatible_ != nullptr) return compatible_->DeviceCaps(index);
  return DeviceContext::DeviceCaps(index);
}

HGDIOBJ MemoryContext::SelectBitmap(HGDIOBJ handle, const std::shared_ptr<DibSection>& bitmap) {
  if (bitmap->selectedInto != nullptr && bitmap->selectedInto != this && handle != TheStock().handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HGDIOBJ previous = bitmapHandle_;
  // The old bitmap is unmarked before the new one is marked, so that selecting the same bitmap
  // twice leaves it marked.
  if (bitmapHandle_ != TheStock().handle) bitmap_->selectedInto = nullptr;
  bitmapHandle_ = handle;
  bitmap_ = bitmap;
  if (handle != TheStock().handle) bitmap_->selectedInto = this;
  return previous;
}

void MemoryContext::Release() {
  if (bitmapHandle_ != TheStock().handle) bitmap_->selectedInto = nullptr;
  bitmap_ = TheStock().bitmap;
  bitmapHandle_ = TheStock().handle;
}

}  // namespace ce::gdi
