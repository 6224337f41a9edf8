#include "spooler/render/hpgl_mode.h"

#include <algorithm>
#include <cstring>

#include "spooler/render/graphics_rows.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_language.h"

namespace spooler {

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr int kPointTable = 32;
constexpr int kRowLimit = static_cast<int>(kRasterRowSize) - 1;  // bytes of a row that are kept
constexpr int kPenRows = 2304;

// Bounded reading of the job's bytes.
class Reader {
 public:
  explicit Reader(const JobContext& job) : data_(job.data), length_(job.length) {}
  bool Inside(unsigned i) const { return i < length_; }
  std::uint8_t At(unsigned i) const { return Inside(i) ? data_[i] : 0; }
  bool Is(unsigned i, const char* text) const {
    for (unsigned k = 0; text[k] != '\0'; ++k) {
      if (At(i + k) != static_cast<std::uint8_t>(text[k]) || !Inside(i + k)) return false;
    }
    return true;
  }
  // Decimal digits from `i` (an optional sign first when `sign`): the value,
  // clamped to ±10^9, and the index after them in *end.
  long long Number(unsigned i, unsigned* end, bool sign = false) const {
    bool negative = false;
    if (sign && (At(i) == '+' || At(i) == '-') && Inside(i)) negative = At(i++) == '-';
    long long value = 0;
    while (Inside(i) && At(i) >= '0' && At(i) <= '9')
      value = std::min(value * 10 + (At(i++) - '0'), 1000000000ll);
    *end = i;
    return negative ? -value : value;
  }
  unsigned Length() const { return length_; }
  const std::uint8_t* Pointer(unsigned i) const { return Inside(i) ? data_ + i : nullptr; }

 private:
  const std::uint8_t* data_;
  unsigned length_;
};

int PenX(const JobContext& job) { return RoundedDots(double{job.penXInch} * 180); }
int PenY(const JobContext& job) { return RoundedDots(double{job.penYInch} * 180) % kPageHeight; }

void SetBlack(int x, int row) {
  std::uint8_t* line = PageRowOrNull(row);
  if (line != nullptr && x >= 0 && x < kPageWidth)
    line[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
}

// Bits [from, to) of byte `column` of a row set black or white.
void SetBits(std::uint8_t* line, int column, int from, int to, bool black) {
  if (column < 0 || column >= kPageRowBytes || from >= to) return;
  const std::uint8_t mask = static_cast<std::uint8_t>((0xFF >> from) & (0xFF << (8 - to)));
  line[column] = black ? line[column] & ~mask : line[column] | mask;
}

// The row after one more raster row: drawRow + 1, the seed row from the row
// buffer, checkOverflow.
void StepRasterRow(JobContext& job) {
  std::memcpy(render.seedRow, render.rasterRow, kPageRowBytes);
  StepDrawRow(job);
}

// `count` bytes of the row buffer into the page row drawRow from byte
// column `column`, inverted or as they are.
enum class Ink { AsIs, Inverted };
void PutRow(const JobContext& job, int column, int count, Ink ink) {
  std::uint8_t* line = PageRowOrNull(job.drawRow);
  if (line == nullptr || column >= kPageRowBytes) return;
  const int n = std::min(count, kPageRowBytes - column);
  if (n <= 0) return;
  std::memcpy(line + column, render.rasterRow, static_cast<std::size_t>(n));
  if (ink == Ink::Inverted) {
    for (std::uint8_t* p = line + column; p < line + column + n; ++p) *p = static_cast<std::uint8_t>(~*p);
  }
}

// Decoders of one row into the row buffer, reading `size` bytes of `in`;
// each returns the number of row bytes it made (at most kRowLimit kept).
int Unencoded(const std::uint8_t* in, unsigned size) {
  const int n = static_cast<int>(std::min<unsigned>(size, kRowLimit));
  if (n > 0) std::memcpy(render.rasterRow, in, static_cast<std::size_t>(n));
  return n;
}

// PackBits until `want` bytes are made or the `size` bytes run out; the run
// that reaches `want` is taken whole. *read gets the bytes read.
int PackBits(const std::uint8_t* in, unsigned size, long long want, unsigned* read) {
  int made = 0;
  long long produced = 0;
  unsigned k = 0;
  while (k < size && produced < want) {
    const int n = static_cast<std::int8_t>(in[k++]);
    if (n >= 0) {
      const int run = static_cast<int>(std::min<unsigned>(n + 1u, size - k));
      const int kept = std::min(run, kRowLimit - made);
      std::memcpy(render.rasterRow + made, in + k, static_cast<std::size_t>(kept));
      made += kept;
      k += static_cast<unsigned>(run);
      produced += run;
    } else if (n != -128 && k < size) {
      const int run = 1 - n;
      const int kept = std::min(run, kRowLimit - made);
      std::memset(render.rasterRow + made, in[k++], static_cast<std::size_t>(kept));
      made += kept;
      produced += run;
    }
  }
  if (read != nullptr) *read = k;
  return made;
}

int RepeatPairs(const std::uint8_t* in, unsigned size) {
  int made = 0;
  for (unsigned k = 0; k + 1 < size; k += 2)
    for (int j = 0; j <= in[k] && made < kRowLimit; ++j) render.rasterRow[made++] = in[k + 1];
  return made;
}

// Delta row: replacements at offsets relative to the byte after the last
// replacement; `replaced` (when given) marks the bytes replaced.
int DeltaRow(const std::uint8_t* in, unsigned size, bool* replaced) {
  int at = 0, end = 0;
  for (unsigned k = 0; k < size;) {
    const std::uint8_t command = in[k++];
    long long offset = command & 0x1F;
    if (offset == 31) {
      while (k < size) {
        const std::uint8_t more = in[k++];
        offset = std::min(offset + more, 1ll << 20);
        if (more != 0xFF) break;
      }
    }
    at = static_cast<int>(std::min<long long>(at + offset, 1 << 20));
    const int run = static_cast<int>(std::min<unsigned>((command >> 5) + 1u, size - k));
    const int kept = std::clamp(kRowLimit - at, 0, run);
    if (kept > 0) {
      std::memcpy(render.rasterRow + at, in + k, static_cast<std::size_t>(kept));
      if (replaced != nullptr) std::fill_n(replaced + at, kept, true);
      end = std::max(end, at + kept);
    }
    k += static_cast<unsigned>(run);
    at += run;
  }
  return end;
}

// Method 4: rows of W bits (bytes 2 and 3 of the data, high byte first)
// from byte 4 on, combined into the page by exclusive-or from the pen.
void ExclusiveRows(JobContext& job, const std::uint8_t* in, unsigned size) {
  if (size < 4) return;
  const unsigned bits = (in[2] << 8) | in[3];
  const unsigned rowBytes = (bits + 7) / 8;
  if (rowBytes == 0) return;
  const int x0 = RoundedDots(double{job.posXInch} * 180);
  for (unsigned k = 4; k + rowBytes <= size; k += rowBytes) {
    const unsigned kept = std::min<unsigned>(rowBytes, kRowLimit);
    std::memcpy(render.rasterRow, in + k, kept);
    render.nRasterRowCount = static_cast<int>(kept);
    if (std::uint8_t* line = PageRowOrNull(job.drawRow)) {
      for (unsigned b = 0; b < std::min(bits, kept * 8u); ++b) {
        const long long x = x0 + static_cast<long long>(b);
        if (x >= kPageWidth) break;
        if (in[k + b / 8] & (0x80 >> (b % 8))) line[x / 8] ^= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    StepRasterRow(job);
  }
}

// Method 5: blocks of a type byte, a 16-bit count (high byte first) and
// their data; each row block ends its row. Bytes go to the page inverted.
void AdaptiveBlocks(JobContext& job, int column, const std::uint8_t* in, unsigned size) {
  for (unsigned k = 0; k + 3 <= size;) {
    const int type = in[k];
    const unsigned count = (in[k + 1] << 8) | in[k + 2];
    k += 3;
    const unsigned n = std::min(count, size - k);
    switch (type) {
      case 0:
      case 1:
      case 2:
        render.nRasterRowCount = type == 0   ? Unencoded(in + k, n)
                                 : type == 1 ? RepeatPairs(in + k, n)
                                             : PackBits(in + k, n, 1ll << 40, nullptr);
        PutRow(job, column, render.nRasterRowCount, Ink::Inverted);
        StepRasterRow(job);
        break;
      case 3: {
        bool replaced[kRasterRowSize] = {};
        std::memset(render.rasterRow, 0, kRasterRowSize);
        render.nRasterRowCount = DeltaRow(in + k, n, replaced);
        if (std::uint8_t* line = PageRowOrNull(job.drawRow)) {
          for (int b = 0; b < render.nRasterRowCount && column + b < kPageRowBytes; ++b)
            if (replaced[b]) line[column + b] = static_cast<std::uint8_t>(~render.rasterRow[b]);
        }
        StepRasterRow(job);
        break;
      }
      case 4:
        for (unsigned r = 0; r < count; ++r) StepDrawRow(job);
        break;
      case 5:
        for (unsigned r = 0; r < count; ++r) {
          PutRow(job, column, render.nRasterRowCount, Ink::Inverted);
          StepRasterRow(job);
        }
        break;
      default:
        break;
    }
    if (type != 4 && type != 5) k += n;
  }
}

// A move takes at most the five digits of a PCL value, as the 16-bit moves
// of the escape language do: a run of digits is not a feed of kilometres of
// blank paper (each 576 rows of a move print an empty band).
long long MoveDots(long long dots) { return std::clamp(dots, -32767ll, 32767ll); }

// ESC * p ±dx x ±dy: a relative move of the raster position; returns the
// index to go on at, or 0 when the sequence is not one.
unsigned RelativeMove(JobContext& job, const Reader& r, unsigned i) {
  unsigned end = 0;
  const long long dx = r.Number(i + 3, &end, true);
  unsigned x = 0;
  for (unsigned k = i + 4; k < i + 8; ++k) {
    if (r.At(k) == 'x' && r.Inside(k)) {
      x = k;
      break;
    }
  }
  job.posXInch = static_cast<float>(std::max(0.0, double{job.posXInch} + MoveDots(dx) / 180.0));
  if (x == 0) return i + 1;
  const long long dy = MoveDots(r.Number(x + 1, &end, true));
  job.posYInch = static_cast<float>(std::max(0.0, double{job.posYInch} + dy / 180.0));
  return x + 2;
}

// The index of the first "W" at or after `from`, or the job's length.
unsigned FindW(const Reader& r, unsigned from) {
  while (r.Inside(from) && r.At(from) != 'W') ++from;
  return from;
}

// ESC * b …: the raster transfers. Returns the index to go on at.
unsigned RasterTransfer(JobContext& job, const Reader& r, unsigned i) {
  const std::uint8_t m = r.At(i + 3);
  if (r.At(i + 4) == 'm' && (m == '0' || m == '2' || m == '3' || m == '4' || m == '5')) {
    const int method = m - '0';
    unsigned end = 0;
    const long long count = std::max(0ll, r.Number(i + 5, &end));
    if (method == 3 || method == 2) render.nCompressionMethod = method;
    if (count == 0) {
      if (method == 0) std::memset(render.seedRow, 0, kRasterRowSize);
      return end;
    }
    const unsigned w = FindW(r, end);
    if (!r.Inside(w)) return end;
    job.bandFromPosY = 0;
    if (method != 3) {
      render.nRasterRowCount = 0;
      std::memset(render.rasterRow, 0xFF, kPageRowBytes);
    }
    const unsigned size = static_cast<unsigned>(count);
    const unsigned read = decodeRaster(job, method, r.Pointer(w + 1), size, r.Length() - (w + 1));
    render.nCompressionMethod = method;
    if (method == 2 || method == 3) StepRasterRow(job);
    return w + 1 + read;
  }

  // ESC * b count W with the current method: 1 to 4 digits, then "W".
  unsigned end = 0;
  const long long count = r.Number(i + 3, &end);
  if (end == i + 3 || end > i + 7 || r.At(end) != 'W' || !r.Inside(end)) return i + 1;
  if (count == 0) {
    // The last row again, one row lower.
    OpenGraphicsPage(job);
    const int column = RoundedDots(double{job.posXInch} * 180) / 8;
    PutRow(job, column, kPageRowBytes - column, Ink::AsIs);
    StepRasterRow(job);
    job.posYInch = static_cast<float>(job.drawRow / 180.0);
    job.posY = job.drawRow;
    return end + 1;
  }
  if (render.nCompressionMethod == 0) {
    render.nRasterRowCount = 0;
    std::memset(render.rasterRow, 0xFF, kPageRowBytes);
  }
  job.bandFromPosY = 0;
  return end + 1 +
         decodeRaster(job, render.nCompressionMethod, r.Pointer(end + 1), static_cast<unsigned>(count),
                      r.Length() - (end + 1));
}

// One number of the 8-bit encoding of PE (base 64, least significant digit
// first, ended by a byte of 191 or more). False when the job ends first.
bool EncodedNumber(const Reader& r, unsigned* i, long long* value) {
  long long v = 0, f = 1;
  while (r.Inside(*i)) {
    const int b = r.At((*i)++);
    if (b < 191) {
      v += (b - 63) * f;
      if (f < (1ll << 36)) f *= 64;
    } else {
      *value = std::clamp(v + (b - 191) * f, -(1ll << 40), 1ll << 40);
      return true;
    }
  }
  return false;
}

int Dots(long long encoded) { return static_cast<int>(std::clamp(encoded / 2, -(1ll << 30), 1ll << 30)); }

// PE at `i`: returns the index to go on at.
unsigned EncodedPolyline(JobContext& job, const Reader& r, unsigned i) {
  unsigned k = i + 2;
  if (r.Is(k, "<=")) {
    long long x = 0, y = 0;
    k += 2;
    if (!EncodedNumber(r, &k, &x) || !EncodedNumber(r, &k, &y)) return r.Length();
    long long dotsY = Dots(y);
    if (job.printedRows > 0 && dotsY > 2ll * job.printedRows) dotsY -= 2ll * job.printedRows;
    dotsY %= kPenRows;
    job.penXInch = static_cast<float>(Dots(x) / 180.0);
    job.penYInch = static_cast<float>(dotsY / 180.0);
    return k + 1;
  }
  PolylinePoint points[kPointTable];
  int count = 0;
  while (r.Inside(k) && r.At(k) != ';') {
    long long x = 0, y = 0;
    if (!EncodedNumber(r, &k, &x) || !EncodedNumber(r, &k, &y)) break;
    // The low bit is the sign.
    const PolylinePoint point{(x & 1) ? -Dots(x) : Dots(x), (y & 1) ? -Dots(y) : Dots(y)};
    points[std::min(count, kPointTable - 1)] = point;
    count = std::min(count + 1, kPointTable);
  }
  drawPolyline(job, points, count);
  return k + 1;
}

// RR w,h at `i`: returns the index to go on at.
unsigned RelativeRectangle(JobContext& job, const Reader& r, unsigned i) {
  unsigned end = 0;
  const long long w = r.Number(i + 2, &end);
  const long long h = r.Number(end + 1, &end);
  job.bandFromPosY = 0;
  fillRectangle(job, static_cast<int>(w), static_cast<int>(h));
  return end;
}

}  // namespace

void fillRectangle(JobContext& job, int width, int height) {
  if (height > kPageHeight || width <= 0 || height <= 0) return;
  OpenGraphicsPage(job);
  const bool whiten = job.sourceTransparent != 0 || (width > 99 && height > 99) || width > 299;
  const int y0 = PenY(job);
  const int x0 = PenX(job);
  const int last = std::min(y0 + height, kPageHeight);
  for (int row = y0; row < last; ++row) {
    std::uint8_t* line = PageRowOrNull(row);
    if (line == nullptr) continue;
    if (width < 16) {
      for (int x = x0; x < x0 + width && x < kPageWidth; ++x) SetBlack(x, row);
      continue;
    }
    // The first byte from x0 on, the whole bytes after it (inverted when
    // opaque, left when transparent), then the leading bits of the next one.
    const long long first = x0 / 8;
    SetBits(line, static_cast<int>(std::min<long long>(first, kPageRowBytes)), x0 % 8, 8, !whiten);
    const long long whole = ((x0 % 8) + static_cast<long long>(width) - 8) / 8;
    if (!whiten) {
      for (long long b = first + 1; b <= first + whole && b < kPageRowBytes; ++b) line[b] = ~line[b];
    }
    const int tail = static_cast<int>((x0 + static_cast<long long>(width)) % 8);
    const long long next = first + 1 + whole;
    if (tail != 0 && next < kPageRowBytes) SetBits(line, static_cast<int>(next), 0, tail, !whiten);
  }
  job.drawRow = std::max(job.drawRow, last);
  checkOverflow(job);
}

void drawPolyline(JobContext& job, const PolylinePoint* points, int count) {
  if (count < 2) return;
  PolylinePoint first = points[0], second = points[1];
  if (count == 2 && first.x == 0) {
    second = PolylinePoint{0, first.y};
    first = PolylinePoint{0, 0};
  }
  if (first.x > 0 || second.y < 0) return;
  const long long x0 = PenX(job), y0 = PenY(job);
  const long long left = std::max(0ll, x0 + first.x), right = std::min<long long>(x0, kPageWidth - 1);
  const long long bottom = std::min<long long>(y0 + second.y, kPageHeight - 1);
  for (long long row = y0; row <= bottom; ++row)
    for (long long x = left; x <= right; ++x) SetBlack(static_cast<int>(x), static_cast<int>(row));
  // The rows drawn belong to the band.
  job.bandFromPosY = 0;
  job.maxRow = std::max(job.maxRow, static_cast<int>(bottom) + 1);
}

unsigned decodeRaster(JobContext& job, int method, const std::uint8_t* data, unsigned count,
                      unsigned available) {
  unsigned size = data == nullptr ? 0 : std::min(count, available);
  OpenGraphicsPage(job);
  MoveDrawRow(job, RoundedDots(double{job.posYInch} * 180));
  const int column = RoundedDots(double{job.posXInch} * 180) / 8;
  switch (method) {
    case 0:
      render.nRasterRowCount = Unencoded(data, size);
      PutRow(job, column, render.nRasterRowCount, Ink::AsIs);
      break;
    case 2: {
      // The count is the length of the decoded row.
      unsigned read = 0;
      render.nRasterRowCount = PackBits(data, data == nullptr ? 0 : available, count, &read);
      PutRow(job, column, render.nRasterRowCount, Ink::AsIs);
      size = read;
      break;
    }
    case 3:
      std::memcpy(render.rasterRow, render.seedRow, kPageRowBytes);
      render.nRasterRowCount = std::max(DeltaRow(data, size, nullptr), kPageRowBytes);
      PutRow(job, column, kPageRowBytes - column, Ink::AsIs);
      break;
    case 4:
      ExclusiveRows(job, data, size);
      break;
    case 5:
      AdaptiveBlocks(job, column, data, size);
      break;
    default:
      break;
  }
  if (method == 0 || method == 2 || method == 3) StepRasterRow(job);
  checkOverflow(job);
  job.posYInch = static_cast<float>(job.drawRow / 180.0);
  job.posY = job.drawRow;
  return size;
}

void runHpgl(JobContext& job) {
  const Reader r(job);
  unsigned i = 6;
  if (r.At(11) >= '0' && r.At(11) <= '3' && r.At(30) == ';' && r.Inside(30) && SynchroniseClock(job, 11))
    i = 31;
  while (r.Inside(i)) {
    if (r.At(i) == ESC) {
      if (r.Is(i, "\x1B*rC")) {
        i += 5;
      } else if (r.Is(i, "\x1B*v") && r.At(i + 4) == 'N' && r.Inside(i + 4)) {
        job.sourceTransparent = r.At(i + 3) == '1' ? 0 : 1;
        i += 5;
      } else if (r.Is(i, "\x1B*v6W")) {
        i += 11;
      } else if (r.Is(i, "\x1B*b")) {
        i = RasterTransfer(job, r, i);
      } else if (r.Is(i, "\x1B*p") && (r.At(i + 3) == '+' || r.At(i + 3) == '-')) {
        i = RelativeMove(job, r, i);
      } else {
        ++i;
      }
    } else if (r.Is(i, "PE")) {
      i = EncodedPolyline(job, r, i);
    } else if (r.Is(i, "RR")) {
      i = RelativeRectangle(job, r, i);
    } else {
      ++i;
    }
  }
}

}  // namespace spooler
