// HP-GL/2 jobs: a job that starts with ESC % 0 B is read as HP-GL/2 with PCL
// raster graphics. The mode knows PE (encoded polyline, drawn as one filled
// rectangle) and RR (relative rectangle), the raster escapes ESC * b, ESC * v,
// ESC * r and ESC * p, and the raster compression methods 0, 2 (PackBits),
// 3 (delta row), 5 (adaptive) and the device's own 4 (rows combined by
// exclusive-or). Every other byte is passed over.
//
// Nothing is read past the job, past the 32-entry point table or the
// 512-byte row buffer (511 bytes of a row are kept), and nothing is drawn
// outside the page memory: columns left of 0 or right of 575 and rows below
// 1151 are clipped.
#pragma once

#include <cstdint>

#include "spooler/render/job_context.h"

namespace spooler {

// Interprets the whole job as HP-GL/2.
void runHpgl(JobContext& job);

// RR: a filled rectangle of `width` × `height` dots from the pen down and to
// the right.
void fillRectangle(JobContext& job, int width, int height);

// A relative point of PE, in dots.
struct PolylinePoint {
  int x = 0;
  int y = 0;
};
// PE: the rectangle of the first two points (`count` of them).
void drawPolyline(JobContext& job, const PolylinePoint* points, int count);

// One PCL raster transfer at `data` with `method`, of which `available` bytes
// lie inside the job. `count` is the number of data bytes, except for method
// 2 (PackBits), where it is the length of the decoded row and the data are
// read until it is made. Returns the bytes read.
unsigned decodeRaster(JobContext& job, int method, const std::uint8_t* data, unsigned count,
                      unsigned available);

}  // namespace spooler
