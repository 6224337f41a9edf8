// The off-screen page memory the text and barcodes are drawn into: a 576 ×
// 1152 one-bit DIB section (set bit = white) in a memory drawing context
// compatible with the printer's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace spooler {

inline constexpr int kPageWidth = 576;
inline constexpr int kPageHeight = 1152;
inline constexpr int kPageRowBytes = (kPageWidth + 7) / 8;
// A 40-byte bitmap header followed by a 256-entry colour table.
inline constexpr std::size_t kPageInfoSize = 1068;

// Page geometry kept for the renderers.
extern int nPageWidth;
extern int nPageHeight;
extern int nPageRowBytes;
// The header and colour table of the page memory (zero until created).
extern std::uint8_t* pPageInfo;

// Creates the page memory; nothing is created when the block cannot be had.
void CreatePageSurface();

}  // namespace spooler
