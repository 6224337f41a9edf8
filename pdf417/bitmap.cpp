// Bitmap: each symbol row painted from its start pattern, row indicators,
// codewords and stop pattern, most significant bit the leftmost module.
#include "pdf417/codeword_patterns.h"
#include "pdf417/pdf417_internal.h"

namespace pdf417::internal {
namespace {

constexpr uint32_t kStartPattern = 0x1FEA8;  // 17 modules
constexpr uint32_t kStopPattern = 0x3FA29;   // 18 modules

// Writes bit patterns MSB first into a zeroed bitmap row.
class RowWriter {
 public:
  explicit RowWriter(uint8_t* row) : row_(row) {}

  void put(uint32_t pattern, int width) {
    bits_ = bits_ << width | pattern;
    count_ += width;
    while (count_ >= 8) {
      count_ -= 8;
      *row_++ = static_cast<uint8_t>(bits_ >> count_);
    }
  }

  void finish() {
    if (count_ > 0) *row_ = static_cast<uint8_t>(bits_ << (8 - count_));
  }

 private:
  uint8_t* row_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

}  // namespace

void PaintRows(const Pdf417Request& r, uint8_t* image, int rowBytes) {
  const int rowsPerIndicator = (r.rows - 1) / 3;
  const int rowsRemainder = (r.rows - 1) % 3;
  for (int row = 0; row < r.rows; ++row) {
    const int q = row / 3;
    const int cluster = row % 3;
    int left;
    int right;
    switch (cluster) {
      case 0:
        left = 30 * q + rowsPerIndicator;
        right = 30 * q + r.columns - 1;
        break;
      case 1:
        left = 30 * q + 3 * r.eccLevel + rowsRemainder;
        right = 30 * q + rowsPerIndicator;
        break;
      default:
        left = 30 * q + r.columns - 1;
        right = 30 * q + 3 * r.eccLevel + rowsRemainder;
        break;
    }
    const uint32_t* patterns = kCodewordPatterns[cluster];
    RowWriter out(image + row * rowBytes);
    out.put(kStartPattern, 17);
    out.put(patterns[left], 17);
    const int32_t* cw = r.codewords + row * r.columns;
    for (int column = 0; column < r.columns; ++column) out.put(patterns[cw[column]], 17);
    out.put(patterns[right], 17);
    out.put(kStopPattern, 18);
    out.finish();
  }
}

}  // namespace pdf417::internal
