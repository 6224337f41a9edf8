// The document interpreter's state, as one object `render` under the
// device's own names: the one job context, the pending text, the job's cut
// and logo choices, the raster rows and the page memory. Reset() puts it
// back as the program starts (start of a test).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/gdi.h"
#include "spooler/render/job_context.h"
#include "spooler/render/job_trace.h"
#include "spooler/render/text_layout.h"

namespace spooler {

// The pending text the text language gathers.
inline constexpr std::size_t kPendingTextSize = 4048;
// Raster row buffer and seed row of the raster graphics.
inline constexpr std::size_t kRasterRowSize = 512;

// How pending text is drawn: flushText of the text layout. Tests put a
// recorder in its place.
using TextFlush = void (*)(JobContext& job, int endOfLine);

struct RenderState {
  // The program's one job context.
  JobContext jobContext;
  // The pending text and its count.
  std::uint8_t pendingText[kPendingTextSize] = {};
  int pendingTextCount = 0;
  // 1 right after a form feed printed the band.
  int formFeedLast = 0;
  // The job's own cut choice (device commands): override, mode 0 none, 1, 2.
  int cutOverride = 0;
  std::int16_t cutMode = 0;
  // The closing logo is printed (device commands may clear it).
  int printLogo = 0;
  // Set by the front-panel menu while it prints its own pages.
  int menuPrintout = 0;
  std::uint8_t rasterRow[kRasterRowSize] = {};
  std::uint8_t seedRow[kRasterRowSize] = {};
  // Valid bytes of the raster row, and the compression method of the raster
  // transfers, which keeps its value from job to job (hpgl_mode.h).
  int nRasterRowCount = 0;
  int nCompressionMethod = 0;
  TextFlush pTextFlush = &flushText;
  // The observer of every job (job_trace.h); nullptr traces nothing.
  JobObserver* pJobObserver = nullptr;

  // The page memory (page_surface.h): its geometry, its header and colour
  // table (zero until created), its bits (kPageBytes), bitmap and memory
  // context.
  int nPageWidth = 0;
  int nPageHeight = 0;
  int nPageRowBytes = 0;
  std::uint8_t* pPageInfo = nullptr;
  std::uint8_t* pPageBits = nullptr;
  ce::HBITMAP hPageBitmap = nullptr;
  ce::HDC hPageDC = nullptr;

  void Reset() { *this = RenderState{}; }
};

extern RenderState render;

}  // namespace spooler
