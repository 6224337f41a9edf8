#include "spooler/render/bit_images.h"

#include <algorithm>
#include <cstring>

#include "spooler/render/graphics_rows.h"
#include "spooler/render/page_surface.h"

namespace spooler {

namespace {

// Byte `b` of pin row `r` (0 = top) of a stripe: bit 7 − r of columns
// 8b … 8b + 7, the first column in the most significant bit.
std::uint8_t PinRowByte(const std::uint8_t* columns, unsigned count, unsigned b, int r) {
  std::uint8_t value = 0;
  const unsigned first = 8 * b;
  const unsigned last = std::min(first + 8, count);
  for (unsigned j = first; j < last; ++j) {
    if (columns[j] & (0x80 >> r)) value |= static_cast<std::uint8_t>(0x80 >> (j - first));
  }
  return value;
}

// Writes `count` bytes inverted (1 = black in the data) into image row
// `row` from byte column `column`, dropping what lies outside the page.
void PutInverted(int row, int column, const std::uint8_t* bytes, unsigned count) {
  std::uint8_t* line = PageRowOrNull(row);
  if (line == nullptr || column < 0 || column >= kPageRowBytes) return;
  const unsigned n = std::min<unsigned>(count, static_cast<unsigned>(kPageRowBytes - column));
  if (n == 0) return;
  std::uint8_t* to = line + column;
  std::memcpy(to, bytes, n);
  for (unsigned k = 0; k < n; ++k) to[k] = static_cast<std::uint8_t>(~to[k]);
}

}  // namespace

void drawBitImage(JobContext& job, const std::uint8_t* columns, unsigned count) {
  if (columns == nullptr) count = 0;
  OpenGraphicsPage(job);
  const float product = static_cast<float>(job.imageDpiY) * job.posYInch;
  MoveDrawRow(job, RoundedDots(double{product}));
  const int column = TruncatedDots(double{job.posXInch} * 45);

  // Only the bytes up to the right edge of the row are made.
  const unsigned bytes =
      std::min((count + 7) / 8, static_cast<unsigned>(std::max(0, kPageRowBytes - column)));
  std::uint8_t pins[8][kPageRowBytes] = {};
  for (int r = 0; r < 8; ++r) {
    for (unsigned b = 0; b < bytes; ++b) pins[r][b] = PinRowByte(columns, count, b, r);
  }

  // Pin row r lands on row 2r below the start (and on 2r + 1 at 180 dpi).
  // drawRow follows the last row written; when a flush moves the page up,
  // the rest of the stripe moves with it.
  const bool solid = job.imageDpiY == 180;
  int origin = job.drawRow;
  for (int r = 0; r < 8; ++r) {
    for (int half = 0; half < (solid ? 2 : 1); ++half) {
      const int row = origin + 2 * r + half;
      MoveDrawRow(job, row);
      origin += job.drawRow - row;
      const int written = job.drawRow;
      PutInverted(written, column, pins[r], bytes);
      StepDrawRow(job);
      origin += job.drawRow - (written + 1);
    }
  }
}

unsigned RunLengthReader::Read(std::uint8_t* out, unsigned keep, unsigned count) {
  unsigned produced = 0;
  while (produced < count) {
    if (literal_ > 0) {
      const unsigned n = std::min({literal_, count - produced, size_ - pos_});
      if (n == 0) break;
      if (produced < keep) std::memcpy(out + produced, data_ + pos_, std::min(n, keep - produced));
      pos_ += n;
      literal_ -= n;
      produced += n;
    } else if (repeat_ > 0) {
      const unsigned n = std::min(repeat_, count - produced);
      if (produced < keep) std::memset(out + produced, value_, std::min(n, keep - produced));
      repeat_ -= n;
      produced += n;
    } else {
      if (pos_ >= size_) break;
      const std::uint8_t b = data_[pos_++];
      if (b < 0x80) {
        literal_ = b + 1u;
      } else {
        if (pos_ >= size_) break;
        value_ = data_[pos_++];
        repeat_ = 257u - b;
      }
    }
  }
  return produced;
}

void RunLengthReader::FinishRun() {
  pos_ += std::min(literal_, size_ - pos_);
  literal_ = repeat_ = 0;
}

unsigned drawRasterImage(JobContext& job, const std::uint8_t* params, unsigned available) {
  const auto at = [&](unsigned k) -> unsigned { return params != nullptr && k < available ? params[k] : 0u; };
  const unsigned c = at(0);
  const int rows = static_cast<int>(at(3));
  const unsigned rowBytes = (at(4) + 256u * at(5) + 7) / 8;
  const std::uint8_t* data = available > 6 ? params + 6 : nullptr;
  const unsigned size = available > 6 ? available - 6 : 0;

  OpenGraphicsPage(job);
  MoveDrawRow(job, RoundedDots(double{job.posYInch} * 180));
  const int column = TruncatedDots(double{job.posXInch} * 120 + 7) / 8;
  const unsigned keep = std::min(rowBytes, static_cast<unsigned>(std::max(0, kPageRowBytes - column)));

  unsigned read = 0;
  RunLengthReader runs(data, size);
  std::uint8_t line[kPageRowBytes];
  for (int r = 0; r < rows; ++r) {
    unsigned got = 0;
    if (c == 0) {
      got = std::min(rowBytes, size - read);
      if (got > 0) std::memcpy(line, data + read, std::min(got, keep));
      read += got;
    } else {
      got = runs.Read(line, keep, rowBytes);
    }
    PutInverted(job.drawRow, column, line, std::min(got, keep));
    StepDrawRow(job);
    if (got < rowBytes) break;  // the job ended inside the picture
  }
  if (c != 0) {
    runs.FinishRun();
    read = runs.Consumed();
  }

  job.posY = job.drawRow;
  job.posYInch = static_cast<float>(job.drawRow / 180.0);
  return std::min(available, 6 + read);
}

}  // namespace spooler
