/*
 * Combines one-bit pixels by raster operation and stretches a rectangle from one view onto
 * another. StretchBits first clips the destination to the target, then maps each remaining row and
 * column back to the source, and either copies the row as bytes or passes its pixels through
 * ApplyRop. DibView wraps the caller's bits in place, so writing to the view writes to those bits.
 */
#include "platform/gdi/dib_blit.h"

#include <algorithm>
#include <cstring>

namespace ce::gdi {

bool IsSupportedRop(DWORD rop) {
  switch (rop) {
    case SRCCOPY:
    case SRCPAINT:
    case SRCAND:
    case SRCINVERT:
    case NOTSRCCOPY:
    case DSTINVERT:
    case BLACKNESS:
    case WHITENESS:
      return true;
    default:
      return false;
  }
}

bool ApplyRop(DWORD rop, bool source, bool destination) {
  switch (rop) {
    case SRCCOPY:
      return source;
    case SRCPAINT:
      return source || destination;
    case SRCAND:
      return source && destination;
    case SRCINVERT:
      return source != destination;
    case NOTSRCCOPY:
      return !source;
    case DSTINVERT:
      return !destination;
    case BLACKNESS:
      return false;
    case WHITENESS:
      return true;
    default:
      // An operation outside the list leaves the destination pixel as it was.
      return destination;
  }
}

MonoBitmap DibView(const BITMAPINFO* info, const void* bits) {
  if (info == nullptr || bits == nullptr) return {};
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount != 1 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) return {};
  auto* data = static_cast<std::uint8_t*>(const_cast<void*>(bits));
  std::size_t pitch = MonoBitmap::PitchFor(h.biWidth);
  return h.biHeight > 0 ? MonoBitmap::BottomUp(data, h.biWidth, h.biHeight, pitch)
                        : MonoBitmap::TopDown(data, h.biWidth, -h.biHeight, pitch);
}

int StretchBits(MonoBitmap& target, int xDest, int yDest, int wDest, int hDest, const MonoBitmap& source,
                long long xSrc, long long ySrcTop, int wSrc, int hSrc, DWORD rop) {
  if (wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0) return 0;
  const bool sameSize = wDest == wSrc && hDest == hSrc;
  // The shortcut copies whole bytes, so both sides must start at column 0 and the width must be a
  // multiple of 8.
  const bool byteAligned = sameSize && rop == SRCCOPY && xDest == 0 && xSrc == 0 && (wDest % 8) == 0;
  // Only destination rows and columns on the target are visited.
  const long long firstRow = std::max<long long>(0, -static_cast<long long>(yDest));
  // With yDest -3, hDest 10 and a target 5 high, firstRow is 3 and endRow is min(10, 8) = 8, so
  // rows 3 to 7 land on target rows 0 to 4.
  const long long endRow = std::min<long long>(hDest, static_cast<long long>(target.Height()) - yDest);
  const long long firstColumn = std::max<long long>(0, -static_cast<long long>(xDest));
  const long long endColumn = std::min<long long>(wDest, static_cast<long long>(target.Width()) - xDest);
  int rows = 0;
  for (long long dyWide = firstRow; dyWide < endRow; ++dyWide) {
    const int dy = static_cast<int>(dyWide);
    const int ty = yDest + dy;
    // Rounds down to the nearest source row: 2 rows stretched to 4 give 0, 0, 1, 1, and 4 shrunk
    // to 2 give 0 and 2. The product is 64 bits wide so that large sizes do not overflow.
    const long long syWide = ySrcTop + static_cast<long long>(dy) * hSrc / hDest;
    if (syWide < 0 || syWide >= source.Height()) continue;
    const int sy = static_cast<int>(syWide);
    const std::uint8_t* sourceRow = source.Row(sy);
    if (sourceRow == nullptr) continue;
    ++rows;
    if (byteAligned && xDest == 0 && wDest <= source.Width() && wDest <= target.Width()) {
      std::memcpy(target.Row(ty), sourceRow, static_cast<std::size_t>(wDest / 8));
      continue;
    }
    for (long long dxWide = firstColumn; dxWide < endColumn; ++dxWide) {
      const int dx = static_cast<int>(dxWide);
      const int tx = xDest + dx;
      const long long sxWide = xSrc + static_cast<long long>(dx) * wSrc / wDest;
      if (sxWide < 0 || sxWide >= source.Width()) continue;
      const int sx = static_cast<int>(sxWide);
      target.Set(tx, ty, ApplyRop(rop, source.IsWhite(sx, sy), target.IsWhite(tx, ty)));
    }
  }
  return rows;
}

}  // namespace ce::gdi
