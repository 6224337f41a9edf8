#include "spooler/render/page_surface.h"

#include <cstring>
#include <new>

#include "spooler/base/printer_context.h"
#include "spooler/render/render_state.h"

namespace spooler {

namespace {

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void FillPageInfo(std::uint8_t* info) {
  std::memset(info, 0, kPageInfoSize);
  // BITMAPINFOHEADER: size, width, height (positive: rows bottom-up), planes,
  // bits per pixel, no compression, image size; every other field 0.
  Put32(info + 0, 40);
  Put32(info + 4, kPageWidth);
  Put32(info + 8, kPageHeight);
  Put16(info + 12, 1);
  Put16(info + 14, 1);
  Put32(info + 16, 0);
  Put32(info + 20, 0xA200);
}

void CreatePageSurface() {
  if (render.hPageDC == nullptr) render.hPageDC = ce::CreateCompatibleDC(shared.dcPrinter->GetSafeHdc());
  if (render.pPageInfo == nullptr) {
    render.pPageInfo = new (std::nothrow) std::uint8_t[kPageInfoSize];
    if (render.pPageInfo == nullptr) return;
  }
  FillPageInfo(render.pPageInfo);
  render.nPageWidth = kPageWidth;
  render.nPageHeight = kPageHeight;
  render.nPageRowBytes = kPageRowBytes;
  if (render.pPageBits != nullptr) return;

  void* bits = nullptr;
  render.hPageBitmap =
      ce::CreateDIBSection(render.hPageDC, reinterpret_cast<const ce::BITMAPINFO*>(render.pPageInfo),
                           ce::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (render.hPageBitmap != nullptr && bits != nullptr) {
    ce::SelectObject(render.hPageDC, render.hPageBitmap);
    render.pPageBits = static_cast<std::uint8_t*>(bits);
  } else {
    // Without a DIB section the page is still drawn into plain memory, so
    // that jobs print their bands.
    render.pPageBits = new (std::nothrow) std::uint8_t[kPageBytes];
  }
  if (render.pPageBits != nullptr) std::memset(render.pPageBits, 0xFF, kPageBytes);
}

}  // namespace spooler
