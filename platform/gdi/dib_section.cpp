/*
 * Checks a bitmap header, allocates zeroed bits for it and builds views onto them. The sign of the
 * height is kept in the stored header, because View reads the row order from it: positive is
 * bottom-up, negative is top-down. A new bitmap is black, since a set bit is white.
 */
#include "platform/gdi/dib_section.h"

#include <new>

#include "platform/kernel/kernel.h"

namespace ce::gdi {

namespace {
// Large enough for any page or screen of the device, small enough that a
// wrong header cannot ask for gigabytes.
constexpr LONG kMaxSide = 32768;
}  // namespace

std::shared_ptr<DibSection> DibSection::Create(const BITMAPINFO* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biWidth > kMaxSide || height == 0 ||
      height > kMaxSide || h.biBitCount != 1 || h.biCompression != BI_RGB ||
      (h.biPlanes != 1 && h.biPlanes != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dib = std::make_shared<DibSection>();
  dib->header_ = h;
  // The caller's header may be a longer variant; only the basic part is copied, so the size is set
  // to match it.
  dib->header_.biSize = sizeof(BITMAPINFOHEADER);
  dib->pitch_ = MonoBitmap::PitchFor(h.biWidth);
  try {
    dib->bits_.assign(dib->pitch_ * static_cast<std::size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return dib;
}

MonoBitmap DibSection::View() {
  return header_.biHeight > 0 ? MonoBitmap::BottomUp(bits_.data(), Width(), Height(), pitch_)
                              : MonoBitmap::TopDown(bits_.data(), Width(), Height(), pitch_);
}

}  // namespace ce::gdi
