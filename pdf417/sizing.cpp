// Sizing: the error-correction level and the number of rows and columns,
// from the data, the options and the wished aspect ratio.
#include <cmath>

#include "pdf417/pdf417_internal.h"

namespace pdf417::internal {
namespace {

// Turns a count of data codewords into an error-correction level and a grid of rows and columns.
// ChooseSize settles the level first, because the codewords to place, t, are the data plus 2 <<
// level correction codewords. The size rules then find a grid for t, and OversizeRule has the last
// word on it. The result goes back into the request, with the level worked out again from the
// space left.
int Room(int available) {
  for (int level = 8; level >= 1; --level)
    if (available >= (2 << level)) return level;
  return 0;
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

struct Size {
  int rows;
  int columns;
};

void ColumnsRule(Size& size, int t) {
  size.rows = (t - 1) / size.columns + 1;
  if (size.rows < kMinRows) size.rows = kMinRows;
  // With 2 columns and t = 200 the rows come to 100, so the columns widen to 199 / 90 + 1 = 3 at
  // 90 rows.
  if (size.rows > kMaxRows) {
    size.columns = (t - 1) / kMaxRows + 1;
    size.rows = kMaxRows;
  }
}

void FixedRowsRule(Size& size, int t) {
  size.columns = (t - 1) / size.rows + 1;
  if (size.columns > kMaxColumns) {
    size.columns = kMaxColumns;
    size.rows = (t - 1) / kMaxColumns + 1;
  }
}

void OversizeRule(Size& size) {
  if (size.rows * size.columns <= kMaxCodewords) return;
  size = size.columns > 21 ? Size{32, 29} : Size{58, 16};
}

int FormulaColumns(float aspectRatio, float rowHeight, int t) {
  // A NaN would pass both comparisons of the clamp below unchanged.
  if (std::isnan(aspectRatio)) aspectRatio = 0.5f;
  aspectRatio = aspectRatio < 0.001f ? 0.001f : aspectRatio > 1000.0f ? 1000.0f : aspectRatio;
  const float b = 73.0f * aspectRatio - 4.0f;
  const float area = 68.0f * aspectRatio * static_cast<float>(t) * rowHeight;
  // The added 0.5 makes the later cast round: ratio 0.5, row height 3 and t = 18 give about 1.75,
  // so 1 column.
  const double columns = (std::sqrt(static_cast<double>(b * b) + area) - b) / (34.0f * aspectRatio) + 0.5;
  if (!(columns >= kMinColumns))  // also a NaN from a negative or NaN row height
    return kMinColumns;
  return columns > kMaxColumns ? kMaxColumns : static_cast<int>(columns);
}

}  // namespace

int ChooseSize(Pdf417Request& r, int d) {
  int level;
  if (r.options & kPdf417GivenLevel) {
    level = r.eccLevel < 0 ? 0 : r.eccLevel;
    if (Room(kMaxCodewords - d) < level) level = Room(kMaxCodewords - d);
  } else {
    level = d < 41 ? 2 : d < 161 ? 3 : d < 321 ? 4 : 5;
    if (Room(kMaxCodewords - d) < level) level = Room(kMaxCodewords - d);
  }
  Size size{Clamp(r.rows, kMinRows, kMaxRows), Clamp(r.columns, kMinColumns, kMaxColumns)};
  const int t = d + (2 << level);

  auto sizeRule = [&] {
    if (r.options & kPdf417FixedRows)
      FixedRowsRule(size, t);
    else
      ColumnsRule(size, t);
  };
  if (r.options & kPdf417FixedSize) {
    OversizeRule(size);
    if (size.rows * size.columns < t) sizeRule();
  } else if (r.options & (kPdf417FixedColumns | kPdf417FixedRows)) {
    sizeRule();
  } else {
    size.columns = FormulaColumns(r.aspectRatio, r.rowHeight, t);
    ColumnsRule(size, t);
  }
  OversizeRule(size);

  r.rows = size.rows;
  r.columns = size.columns;
  const int total = size.rows * size.columns;
  // Spare cells raise the level: 10 data codewords in 3 x 30 leave 80, which lifts level 2 to 5.
  r.eccLevel = Room(total - d);
  return total;
}

}  // namespace pdf417::internal
