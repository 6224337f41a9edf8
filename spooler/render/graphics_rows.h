// What the graphics commands (bit images, raster images, HP-GL/2) share when
// they draw rows into the page memory: the lazily opened page, the row being
// drawn, and rows clipped to the page memory.
#pragma once

#include <cstdint>

#include "spooler/render/job_context.h"

namespace spooler {

// Starts a page when none is open; anything drawn ends a form feed's mark.
void OpenGraphicsPage(JobContext& job);

// trunc(value) as a row or dot count, clamped to 0 … 2^30 so that no
// position far outside the page overflows an int.
int TruncatedDots(double value);
// trunc(value + 0.5), clamped the same way.
int RoundedDots(double value);

// drawRow = row, then checkOverflow; a row still below the page memory
// flushes further bands (the paper feeds) until it lies inside it.
void MoveDrawRow(JobContext& job, int row);

// One more row done: drawRow + 1, then checkOverflow.
void StepDrawRow(JobContext& job);

// The bytes of image row `row`, or nullptr when it lies outside the page
// memory (or there is none).
std::uint8_t* PageRowOrNull(int row);

}  // namespace spooler
