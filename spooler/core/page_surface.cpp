#include "spooler/core/page_surface.h"

#include <cstring>
#include <new>

namespace spooler {

int nPageWidth = 0;
int nPageHeight = 0;
int nPageRowBytes = 0;
std::uint8_t* pPageInfo = nullptr;

namespace {

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void CreatePageSurface() {
  // FIXME: CreateCompatibleDC(dcPrinter) first, once the graphics system is there.
  if (pPageInfo == nullptr) {
    pPageInfo = new (std::nothrow) std::uint8_t[kPageInfoSize];
    if (pPageInfo == nullptr) return;
  }
  std::memset(pPageInfo, 0, kPageInfoSize);
  // BITMAPINFOHEADER: size, width, height (positive: rows bottom-up), planes,
  // bits per pixel, no compression, image size; every other field 0.
  Put32(pPageInfo + 0, 40);
  Put32(pPageInfo + 4, kPageWidth);
  Put32(pPageInfo + 8, kPageHeight);
  Put16(pPageInfo + 12, 1);
  Put16(pPageInfo + 14, 1);
  Put32(pPageInfo + 16, 0);
  Put32(pPageInfo + 20, 0xA200);
  nPageWidth = kPageWidth;
  nPageHeight = kPageHeight;
  nPageRowBytes = kPageRowBytes;
  // FIXME: CreateDIBSection from this block and select it into the memory context.
}

}  // namespace spooler
