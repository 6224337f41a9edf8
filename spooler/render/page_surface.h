// The off-screen page memory the text and barcodes are drawn into: a 576 ×
// 1152 one-bit DIB section (set bit = white) in a memory drawing context
// compatible with the printer's.
//
// Rows are stored bottom-up: image row r (0 = top) lies at byte offset
// (1151 − r) × 72. The band (image rows 0–575) is the upper half of memory,
// from offset 41472; the overflow (rows 576–1151) the lower half.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/gdi.h"
#include "spooler/render/render_state.h"

namespace spooler {

inline constexpr int kPageWidth = 576;
inline constexpr int kPageHeight = 1152;
inline constexpr int kPageRowBytes = (kPageWidth + 7) / 8;
inline constexpr int kBandRows = 576;
inline constexpr std::size_t kPageBytes = std::size_t{kPageHeight} * kPageRowBytes;  // 82944
inline constexpr std::size_t kHalfPageBytes = kPageBytes / 2;                        // 41472
// A 40-byte bitmap header followed by a 256-entry colour table.
inline constexpr std::size_t kPageInfoSize = 1068;

// The page memory's geometry, header, bits, bitmap and memory context are
// in render_state.h.

// Creates the page memory; nothing is created when the block cannot be had.
void CreatePageSurface();

// Writes the 1068-byte header and colour table of the page memory into
// `info`: width 576, height 1152, 1 plane, 1 bit, image size 0xA200, the
// rest zero.
void FillPageInfo(std::uint8_t* info);

// The bytes of image row `row` (0 = top) of the page memory.
inline std::uint8_t* PageRow(int row) {
  return render.pPageBits + std::size_t(kPageHeight - 1 - row) * kPageRowBytes;
}

}  // namespace spooler
