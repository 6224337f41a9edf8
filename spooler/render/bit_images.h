// Bit images and raster images of the text printer language, drawn into the
// page memory at the job's position.
//
// What does not fit is clipped, never written outside the page memory: bytes
// right of byte column 71 of a row are dropped (so of a bit image of any
// width only the columns up to the right edge are drawn), and rows that
// reach the bottom of the page memory flush the band as every graphics row
// does (checkOverflow), so the picture goes on in the next band.
#pragma once

#include <cstdint>

#include "spooler/render/job_context.h"

namespace spooler {

// Draws one bit-image stripe of `count` column bytes (8 dots each, the most
// significant bit at the top) at posXInch, posYInch with the density in
// imageDpiY: at 180 dpi each pin row covers two page rows, at the other
// densities every other row. posY stays; drawRow ends below the stripe.
void drawBitImage(JobContext& job, const std::uint8_t* columns, unsigned count);

// ESC . c v h m nL nH data with c = 0 (plain rows) or 1 (run-length coded):
// `params` points at c, and `available` bytes of the job lie from there on.
// m rows of ceil((nL + 256 nH) / 8) bytes are drawn (1 = black) from the
// position, which then moves below the picture. Returns the bytes read: 6
// and the data bytes, never more than `available`.
unsigned drawRasterImage(JobContext& job, const std::uint8_t* params, unsigned available);

// The run-length code of ESC . c = 1: a count byte b < 0x80 and b + 1
// literal bytes, or b ≥ 0x80 and one byte repeated 257 − b times. Runs
// carry over from one row to the next; the run that ends the picture is
// taken whole.
class RunLengthReader {
 public:
  RunLengthReader(const std::uint8_t* data, unsigned size) : data_(data), size_(size) {}
  // Decodes the next `count` bytes and keeps the first `keep` of them in
  // `out`. Returns how many were decoded (fewer when the data ran out).
  unsigned Read(std::uint8_t* out, unsigned keep, unsigned count);
  // Passes over the rest of a literal run.
  void FinishRun();
  // Coded bytes read so far.
  unsigned Consumed() const { return pos_; }

 private:
  const std::uint8_t* data_;
  unsigned size_;
  unsigned pos_ = 0;
  unsigned literal_ = 0;  // literal bytes still to come
  unsigned repeat_ = 0;   // repeats of value_ still to come
  std::uint8_t value_ = 0;
};

}  // namespace spooler
