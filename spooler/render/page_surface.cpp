#include "spooler/render/page_surface.h"

#include <cstring>
#include <new>

#include "spooler/base/printer_context.h"

namespace spooler {

int nPageWidth = 0;
int nPageHeight = 0;
int nPageRowBytes = 0;
std::uint8_t* pPageInfo = nullptr;
std::uint8_t* pPageBits = nullptr;
ce::HBITMAP hPageBitmap = nullptr;
ce::HDC hPageDC = nullptr;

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
  if (hPageDC == nullptr) hPageDC = ce::CreateCompatibleDC(dcPrinter->GetSafeHdc());
  if (pPageInfo == nullptr) {
    pPageInfo = new (std::nothrow) std::uint8_t[kPageInfoSize];
    if (pPageInfo == nullptr) return;
  }
  FillPageInfo(pPageInfo);
  nPageWidth = kPageWidth;
  nPageHeight = kPageHeight;
  nPageRowBytes = kPageRowBytes;
  if (pPageBits != nullptr) return;

  void* bits = nullptr;
  hPageBitmap = ce::CreateDIBSection(hPageDC, reinterpret_cast<const ce::BITMAPINFO*>(pPageInfo),
                                     ce::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (hPageBitmap != nullptr && bits != nullptr) {
    ce::SelectObject(hPageDC, hPageBitmap);
    pPageBits = static_cast<std::uint8_t*>(bits);
  } else {
    // Without a DIB section the page is still drawn into plain memory, so
    // that jobs print their bands.
    pPageBits = new (std::nothrow) std::uint8_t[kPageBytes];
  }
  if (pPageBits != nullptr) std::memset(pPageBits, 0xFF, kPageBytes);
}

}  // namespace spooler
