// Copying one-bit pixels between bitmaps and device-independent bitmaps.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/gdi/mono_bitmap.h"

namespace ce::gdi {

// The raster operations drawn on one-bit surfaces; false for others.
bool IsSupportedRop(DWORD rop);
// One pixel of `rop` (white = set bit) from source and destination.
bool ApplyRop(DWORD rop, bool source, bool destination);

// The view of a one-bit device-independent bitmap given as header and bits
// (nullptr view for anything else).
MonoBitmap DibView(const BITMAPINFO* info, const void* bits);

// Stretches the source rectangle (top-left xSrc, ySrcTop in top-down rows of
// `source`) onto the destination rectangle of `target`, nearest pixel.
// Pixels outside either bitmap are skipped. Returns the number of
// destination rows that landed on the target.
int StretchBits(MonoBitmap& target, int xDest, int yDest, int wDest, int hDest, const MonoBitmap& source,
                long long xSrc, long long ySrcTop, int wSrc, int hSrc, DWORD rop);

}  // namespace ce::gdi
