// The two-dimensional barcodes: Data Matrix (ECC 200, libdmtx) and PDF417
// (the device's own encoder), drawn module by module into the page memory.
#include <dmtx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pdf417/pdf417.h"
#include "spooler/render/barcodes.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_layout.h"

namespace spooler {
namespace {

constexpr float kModuleRowsPerInch = 180.0f;

// The dots a Data Matrix module is wide and high: 5 × m for m 1-4, else 5.
int DataMatrixDots(int param) { return param >= 1 && param <= 4 ? 5 * param : 5; }

// The byte column the horizontal position shifts a symbol right by.
long long ShiftColumns(float posXInch) {
  const double shift = std::trunc(static_cast<double>(posXInch) * 120.0 + 7.0);
  if (!(shift > -1e9 && shift < 1e9)) return shift > 0 ? 1000000000LL : -1000000000LL;  // NaN, far off
  return static_cast<long long>(shift) / 8;
}

// Writes the dot rows of a symbol one below the other from `row` on, in
// whole bytes from `column`. When the band is full, it is printed and the
// symbol goes on at the top of the next band: bands follow one another on
// the paper without a gap, so a symbol taller than a band prints whole.
class SymbolRows {
 public:
  SymbolRows(JobContext& job, int row, int column) : job_(job), row_(row), column_(column) {}

  // Writes one dot row (bytes already inverted: a set bit is white).
  void put(const std::uint8_t* bytes, int count) {
    if (row_ >= kBandRows) nextBand();
    if (render.pPageBits != nullptr)
      std::memcpy(PageRow(row_) + column_, bytes, static_cast<std::size_t>(count));
    ++row_;
    job_.drawRow = row_;
  }
  // Leaves `count` rows as they are.
  void skip(int count) {
    for (int i = 0; i < count; ++i) {
      if (row_ >= kBandRows) nextBand();
      ++row_;
    }
    job_.drawRow = row_;
  }
  int row() const { return row_; }

 private:
  void nextBand() {
    const int x = job_.posX;
    const float xInch = job_.posXInch;
    job_.posY = kBandRows;
    flushBand(job_, 0);
    startPage(job_);
    job_.posX = x;
    job_.posXInch = xInch;
    row_ = 0;
  }

  JobContext& job_;
  int row_;
  int column_;
};

// The byte column of a symbol `bytes` wide (at most the line): `centred`
// shifted right by the horizontal position, kept on the paper (a symbol
// pushed past the right edge stands at the edge).
int LeftColumn(long long centred, int bytes, float posXInch) {
  const long long column = centred + ShiftColumns(posXInch);
  return static_cast<int>(std::clamp<long long>(column, 0, kPageRowBytes - bytes));
}

// The encoder of libdmtx, released when it goes.
class DataMatrixEncoder {
 public:
  DataMatrixEncoder() : encoder_(dmtxEncodeCreate()) {}
  ~DataMatrixEncoder() {
    if (encoder_ != nullptr) dmtxEncodeDestroy(&encoder_);
  }
  DataMatrixEncoder(const DataMatrixEncoder&) = delete;
  DataMatrixEncoder& operator=(const DataMatrixEncoder&) = delete;

  // Encodes with every scheme, keeping the shortest, into the smallest
  // square symbol; false when none holds the data.
  bool encode(std::uint8_t* data, int length) {
    if (encoder_ == nullptr) return false;
    dmtxEncodeSetProp(encoder_, DmtxPropScheme, DmtxSchemeAutoBest);
    dmtxEncodeSetProp(encoder_, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
    if (dmtxEncodeDataMatrix(encoder_, length, data) != DmtxPass) return false;
    sizeIndex_ = encoder_->region.sizeIdx;
    rows_ = dmtxGetSymbolAttribute(DmtxSymAttribSymbolRows, sizeIndex_);
    columns_ = dmtxGetSymbolAttribute(DmtxSymAttribSymbolCols, sizeIndex_);
    return rows_ > 0 && columns_ > 0;
  }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // Module (row, column) from the top left of the symbol in its standard
  // orientation (libdmtx counts rows from the bottom).
  bool dark(int row, int column) const {
    return (dmtxSymbolModuleStatus(encoder_->message, sizeIndex_, rows_ - 1 - row, column) &
            DmtxModuleOnRGB) != 0;
  }

 private:
  DmtxEncode* encoder_;
  int sizeIndex_ = 0;
  int rows_ = 0;
  int columns_ = 0;
};

// A PDF417 request, released when it goes.
struct Pdf417Symbol {
  pdf417::Pdf417Request request{};
  Pdf417Symbol() { pdf417::Pdf417Init(&request); }
  ~Pdf417Symbol() { pdf417::Pdf417Release(&request); }
  Pdf417Symbol(const Pdf417Symbol&) = delete;
  Pdf417Symbol& operator=(const Pdf417Symbol&) = delete;
};

// The width factor that fits B bytes per bitmap row on the 72-byte line.
int Pdf417WidthFactor(int rowBytes) {
  if (rowBytes >= 36) return 1;
  if (rowBytes >= 24) return 2;
  if (rowBytes >= 18) return 3;
  if (rowBytes >= 14) return 4;
  if (rowBytes >= 12) return 5;
  if (rowBytes >= 10) return 6;
  if (rowBytes >= 9) return 7;
  return 8;
}

}  // namespace

void drawDataMatrix(JobContext& job) {
  if (render.pendingTextCount <= 0) return;
  if (job.pageOpen == 0) startPage(job);
  const int length =
      static_cast<int>(strnlen(reinterpret_cast<const char*>(render.pendingText),
                               std::min<std::size_t>(render.pendingTextCount, kPendingTextSize - 1)));
  render.pendingTextCount = 0;
  if (length == 0) return;

  DataMatrixEncoder encoder;
  if (!encoder.encode(render.pendingText, length)) {
    ReportBarcode(kBarcodeDataMatrix,
                  std::to_string(length) + " bytes of data fit no square Data Matrix symbol");
    return;
  }
  // A module size that would take the symbol past the paper's edges is
  // lowered to the largest that fits (the biggest symbol, 144 modules, at 4
  // dots).
  const int p = std::min(DataMatrixDots(job.barcodeParam1), kPageWidth / encoder.columns());
  const int widthDots = encoder.columns() * p;
  const int rowBytes = (widthDots + 7) / 8;
  const int column = LeftColumn((kPageRowBytes - widthDots / 8) / 2, rowBytes, job.posXInch);

  const int height = encoder.rows() * p;
  BreakBandIfFull(job, height, height);
  SymbolRows out(job, job.posY, column);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(rowBytes));
  for (int r = 0; r < encoder.rows(); ++r) {
    std::fill(line.begin(), line.end(), std::uint8_t{0xFF});
    for (int c = 0; c < encoder.columns(); ++c) {
      if (!encoder.dark(r, c)) continue;
      for (int x = c * p; x < (c + 1) * p; ++x) line[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    }
    for (int i = 0; i < p; ++i) out.put(line.data(), rowBytes);
  }
  job.posY = out.row();
  job.posYInch = static_cast<float>(out.row()) / kModuleRowsPerInch;
  MarkTextDrawn(job, 0);
}

void drawPdf417(JobContext& job) {
  if (render.pendingTextCount <= 0) return;
  if (job.pageOpen == 0) startPage(job);
  render.pendingText[std::min<std::size_t>(render.pendingTextCount, kPendingTextSize - 1)] = 0;
  render.pendingTextCount = 0;

  Pdf417Symbol symbol;
  pdf417::Pdf417Request& r = symbol.request;
  r.text = reinterpret_cast<const char*>(render.pendingText);
  r.options = pdf417::kPdf417Invert;
  pdf417::Pdf417Encode(&r);
  if (r.error != pdf417::kPdf417Ok) {
    ReportBarcode(kBarcodePdf417,
                  r.error == pdf417::kPdf417DataTooLong
                      ? std::to_string(r.textLength) + " bytes of data do not fit a PDF417 symbol"
                      : "the PDF417 encoder failed (error " + std::to_string(r.error) + ")");
    return;
  }
  const int b = (r.moduleColumns + 7) / 8;
  if (b > kPageRowBytes) {
    ReportBarcode(kBarcodePdf417, "the symbol is " + std::to_string(r.moduleColumns) +
                                      " modules wide, wider than the " + std::to_string(kPageWidth) +
                                      "-dot line");
    return;
  }
  // A width factor that would take the symbol past the paper's edges is
  // lowered to the largest that fits (no symbol fits at 7 or 8: the
  // narrowest is 11 bytes).
  int w = job.barcodeParam1 >= 1 && job.barcodeParam1 <= 8 ? job.barcodeParam1 : Pdf417WidthFactor(b);
  w = std::min(w, kPageRowBytes / b);
  const int v = job.barcodeParam2 >= 1 && job.barcodeParam2 <= 4 ? job.barcodeParam2 : 1;
  const int column = LeftColumn((kPageRowBytes - b * w) / 2, b * w, job.posXInch);

  const int bitmapRows = r.imageSize / b;
  const int rowDots = v * w;
  // The symbol starts one row's height below posY.
  BreakBandIfFull(job, bitmapRows * rowDots, (bitmapRows + 1) * rowDots);
  SymbolRows out(job, job.posY, column);
  out.skip(rowDots);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(b) * w);
  for (int row = 0; row < bitmapRows; ++row) {
    const std::uint8_t* bits = r.image + static_cast<std::size_t>(row) * b;
    // Each module becomes w dots, in the same left-to-right order.
    std::fill(line.begin(), line.end(), std::uint8_t{0});
    for (int m = 0; m < b * 8; ++m) {
      if ((bits[m / 8] & (0x80 >> (m % 8))) == 0) continue;
      for (int x = m * w; x < (m + 1) * w; ++x) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    for (int i = 0; i < rowDots; ++i) out.put(line.data(), b * w);
  }
  // posY stays at the top of the symbol's last row; the band is printed
  // down to its bottom.
  job.posY = std::max(0, out.row() - rowDots);
  job.posYInch = static_cast<float>(job.posY) / kModuleRowsPerInch;
  job.textBottom = std::max(job.textBottom, std::min(out.row(), kBandRows));
}

}  // namespace spooler
