/*
 * Keeps graphics drawing inside the page memory: positions are clamped before they become ints,
 * row moves let checkOverflow flush bands, and a row outside the page yields a null pointer that
 * callers must test.
 */
#include "spooler/render/graphics_rows.h"

#include <algorithm>

#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"

namespace spooler {

void OpenGraphicsPage(JobContext& job) {
  if (job.pageOpen == 0) startPage(job);
  render.formFeedLast = 0;
}

int TruncatedDots(double value) {
  if (!(value >= 0)) return 0;  // also NaN
  return static_cast<int>(std::min(value, double{1 << 30}));
}

// For example, 11.5 gives 12 and -0.4 gives 0.
int RoundedDots(double value) { return TruncatedDots(value + 0.5); }

void MoveDrawRow(JobContext& job, int row) {
  job.drawRow = row;
  checkOverflow(job);
  // Each flush moves the rows up by a band; without a printer nothing moves.
  while (job.drawRow >= kPageHeight) {
    const int before = job.drawRow;
    checkOverflow(job);
    // Without this exit a row that checkOverflow cannot lower would loop forever.
    if (job.drawRow >= before) break;
  }
}

void StepDrawRow(JobContext& job) {
  ++job.drawRow;
  checkOverflow(job);
}

std::uint8_t* PageRowOrNull(int row) {
  if (render.pPageBits == nullptr || row < 0 || row >= kPageHeight) return nullptr;
  return PageRow(row);
}

}  // namespace spooler
