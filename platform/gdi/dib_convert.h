// Colour device-independent bitmaps drawn onto one-bit surfaces: each pixel
// of a 4- or 8-bit (colour-table) or 24-bit (blue, green, red) bitmap becomes
// white when its colour is at least mid-grey (luminance 0.299 R + 0.587 G +
// 0.114 B ≥ 128) and black otherwise. An index past the colour table is
// black. The device's graphics system converts so when a colour bitmap is
// drawn on its one-bit printer; this one has no dithering.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/mono_bitmap.h"

namespace ce::gdi {

// The one-bit view of a 4-, 8- or 24-bit uncompressed bitmap, its bits
// converted into `storage`, rows in the bitmap's own order; a null view for
// any other header or a bitmap larger than 32768 on a side.
MonoBitmap ConvertedDibView(const BITMAPINFO* info, const void* bits, std::vector<std::uint8_t>* storage);

}  // namespace ce::gdi
