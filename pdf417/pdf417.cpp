// PDF417 encoder: segmentation, compaction, sizing, error correction and
// the bitmap of the rows.
#include "pdf417/pdf417.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pdf417/codeword_patterns.h"
#include "pdf417/pdf417_internal.h"

namespace pdf417 {
namespace {

constexpr int kLatchText = 900;
constexpr int kLatchByte = 901;
constexpr int kLatchNumeric = 902;
constexpr int kShiftByte = 913;
constexpr int kLatchByteSix = 924;
constexpr int kPad = 900;

constexpr uint32_t kStartPattern = 0x1FEA8;  // 17 modules
constexpr uint32_t kStopPattern = 0x3FA29;   // 18 modules
constexpr int kMinNumericRun = 13;           // shorter digit runs stay in the text

std::atomic<FILE*> gDebugStream{nullptr};
std::atomic<int> gAllocationsLeft{-1};

// --- Allocation ----------------------------------------------------------

bool AllocationAllowed() {
  int left = gAllocationsLeft.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return false;
    if (gAllocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return true;
}

void* Reallocate(void* block, size_t bytes) {
  return AllocationAllowed() ? std::realloc(block, bytes) : nullptr;
}

void* AllocateZeroed(size_t bytes) { return AllocationAllowed() ? std::calloc(1, bytes) : nullptr; }

// --- Error-correction coefficients ----------------------------------------

constexpr int kGaloisPrime = 929;
constexpr int kGenerator = 3;
constexpr int kCoefficientCount = 2 + 4 + 8 + 16 + 32 + 64 + 128 + 256 + 512;

constexpr int CoefficientOffset(int level) { return (2 << level) - 2; }

// The generator polynomial of level L is the product of (x - 3^i) for
// i = 1 .. 2^(L+1) over GF(929); its coefficients, x^0 first, without the
// leading 1.
constexpr std::array<uint16_t, kCoefficientCount> MakeCoefficients(int lastLevel) {
  std::array<uint16_t, kCoefficientCount> all{};
  for (int level = 0; level <= lastLevel; ++level) {
    const int k = 2 << level;
    std::array<int, 513> poly{};  // poly[j] is the coefficient of x^j
    poly[0] = 1;
    int degree = 0;
    int root = 1;
    for (int i = 1; i <= k; ++i) {
      root = root * kGenerator % kGaloisPrime;
      // poly *= (x - root)
      poly[degree + 1] = 0;
      for (int j = degree + 1; j >= 1; --j)
        poly[j] = (poly[j - 1] + (kGaloisPrime - root) * poly[j] % kGaloisPrime) % kGaloisPrime;
      poly[0] = (kGaloisPrime - root) * poly[0] % kGaloisPrime;
      ++degree;
    }
    for (int j = 0; j < k; ++j) all[CoefficientOffset(level) + j] = static_cast<uint16_t>(poly[j]);
  }
  return all;
}

static_assert(MakeCoefficients(0)[0] == 27 && MakeCoefficients(0)[1] == 917,
              "level 0 is the standard's 27, 917");

// Built on first use: all nine levels are more work than a compiler's
// constant evaluation allows.
const std::array<uint16_t, kCoefficientCount>& Coefficients() {
  static const std::array<uint16_t, kCoefficientCount> coefficients = MakeCoefficients(8);
  return coefficients;
}

// --- Text sub-modes ------------------------------------------------------

enum SubMode : uint8_t {
  kUpper = 0x01,
  kLower = 0x02,
  kMixed = 0x04,
  kPunctuation = 0x08,
};

constexpr int kSpaceValue = 26;
constexpr int kLatchLower = 27;  // upper, mixed: latch lower; lower: shift upper
constexpr int kShiftUpper = 27;
constexpr int kLatchMixed = 28;  // upper, lower: latch mixed; mixed: latch upper
constexpr int kLatchUpperFromMixed = 28;
constexpr int kLatchPunctuation = 25;  // mixed: latch punctuation
constexpr int kShiftPunctuation = 29;  // upper, lower, mixed: shift punctuation; punctuation: latch upper
constexpr int kLatchUpperFromPunctuation = 29;

// The mixed and punctuation sub-mode tables of the standard, value = position.
constexpr char kMixedTable[] = "0123456789&\r\t,:#-.$/+%*=^";
constexpr char kPunctuationTable[] = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'";

struct TextClass {
  uint8_t modes;  // SubMode bits; 0 for a byte that needs a byte shift
  uint8_t value;  // its value in those sub-modes
};

constexpr std::array<TextClass, 256> MakeTextClasses() {
  std::array<TextClass, 256> classes{};
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = {kUpper, static_cast<uint8_t>(c - 'A')};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = {kLower, static_cast<uint8_t>(c - 'a')};
  classes[' '] = {kUpper | kLower | kMixed, kSpaceValue};
  for (int i = 0; kMixedTable[i] != 0; ++i) {
    auto c = static_cast<unsigned char>(kMixedTable[i]);
    classes[c] = {static_cast<uint8_t>(classes[c].modes | kMixed), static_cast<uint8_t>(i)};
  }
  for (int i = 0; kPunctuationTable[i] != 0; ++i) {
    auto c = static_cast<unsigned char>(kPunctuationTable[i]);
    classes[c] = {static_cast<uint8_t>(classes[c].modes | kPunctuation), static_cast<uint8_t>(i)};
  }
  return classes;
}

constexpr std::array<TextClass, 256> kTextClasses = MakeTextClasses();

// A byte shared by both tables must sit at the same position in each.
constexpr bool TablesAgree() {
  for (int i = 0; kMixedTable[i] != 0; ++i)
    for (int j = 0; kPunctuationTable[j] != 0; ++j)
      if (kMixedTable[i] == kPunctuationTable[j] && i != j) return false;
  return true;
}
static_assert(TablesAgree());

// --- Segments ------------------------------------------------------------

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool IsTextClass(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n' || c == '\t'; }

// The ordered segment list: room for 20 at first, doubled when full.
class SegmentList {
 public:
  SegmentList() = default;
  SegmentList(const SegmentList&) = delete;
  SegmentList& operator=(const SegmentList&) = delete;
  ~SegmentList() { std::free(items_); }

  int size() const { return count_; }
  Pdf417Segment& operator[](int index) { return items_[index]; }

  bool append(char kind, int first, int end) {
    if (count_ == capacity_) {
      int capacity = capacity_ == 0 ? 20 : 2 * capacity_;
      auto* items = static_cast<Pdf417Segment*>(Reallocate(items_, capacity * sizeof(Pdf417Segment)));
      if (items == nullptr) return false;
      items_ = items;
      capacity_ = capacity;
    }
    items_[count_++] = {kind, first, end};
    return true;
  }

  void remove(int index) {
    std::memmove(items_ + index, items_ + index + 1, (count_ - index - 1) * sizeof(Pdf417Segment));
    --count_;
  }

 private:
  Pdf417Segment* items_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

int Length(const Pdf417Segment& s) { return s.end - s.first; }

// Appends [first, end) as maximal runs of text-class and byte-class bytes.
bool AppendClassRuns(const uint8_t* text, int first, int end, SegmentList& list) {
  int runStart = first;
  for (int i = first + 1; i <= end; ++i) {
    if (i == end || IsTextClass(text[i]) != IsTextClass(text[runStart])) {
      if (!list.append(IsTextClass(text[runStart]) ? 'T' : 'B', runStart, i)) return false;
      runStart = i;
    }
  }
  return true;
}

bool CutSegments(const uint8_t* text, int length, SegmentList& list) {
  int pending = 0;    // start of the stretch not yet cut
  int digitRun = -1;  // start of the current run of digits
  for (int i = 0; i < length; ++i) {
    if (IsDigit(text[i])) {
      if (digitRun < 0) digitRun = i;
      continue;
    }
    if (digitRun >= 0 && i - digitRun >= kMinNumericRun) {
      if (!AppendClassRuns(text, pending, digitRun, list) || !list.append('N', digitRun, i)) return false;
      pending = i;
    }
    digitRun = -1;
  }
  if (digitRun >= 0 && length - digitRun >= kMinNumericRun)
    return AppendClassRuns(text, pending, digitRun, list) && list.append('N', digitRun, length);
  return AppendClassRuns(text, pending, length, list);
}

bool AbsorbsIntoText(const Pdf417Segment& s) { return s.kind == 'T' || (s.kind == 'B' && Length(s) == 1); }
bool AbsorbsIntoBytes(const Pdf417Segment& s) { return s.kind == 'B' || (s.kind == 'T' && Length(s) < 5); }

// One merge of a pass: a segment that passes `absorber` takes in the
// neighbours that pass `absorbed`. Returns whether anything merged.
template <typename Absorber, typename Absorbed>
bool MergeOnce(SegmentList& list, Absorber absorber, Absorbed absorbed) {
  for (int i = 0; i < list.size(); ++i) {
    if (!absorber(list[i])) continue;
    bool merged = false;
    if (i > 0 && absorbed(list[i - 1])) {
      list[i].first = list[i - 1].first;
      list.remove(i - 1);
      --i;
      merged = true;
    }
    if (i + 1 < list.size() && absorbed(list[i + 1])) {
      list[i].end = list[i + 1].end;
      list.remove(i + 1);
      merged = true;
    }
    if (merged) return true;
  }
  return false;
}

bool AbsorbLoneByte(SegmentList& list) {
  for (int i = 1; i + 1 < list.size(); ++i) {
    if (list[i].kind == 'B' && Length(list[i]) == 1 && list[i - 1].kind == 'T' && list[i + 1].kind == 'T' &&
        Length(list[i - 1]) + Length(list[i + 1]) > 2) {
      list[i - 1].end = list[i + 1].end;
      list.remove(i + 1);
      list.remove(i);
      return true;
    }
  }
  return false;
}

void MergeSegments(const uint8_t* text, SegmentList& list) {
  while (AbsorbLoneByte(list)) {
  }
  while (MergeOnce(
      list, [](const Pdf417Segment& s) { return s.kind == 'T' && Length(s) >= 5; }, AbsorbsIntoText)) {
  }
  while (MergeOnce(
      list, [](const Pdf417Segment& s) { return s.kind == 'B'; }, AbsorbsIntoBytes)) {
  }
  if (list.size() == 1 && list[0].kind == 'T' && Length(list[0]) > 7) {
    bool digits = true;
    for (int i = list[0].first; i < list[0].end && digits; ++i) digits = IsDigit(text[i]);
    if (digits) list[0].kind = 'N';
  }
}

void WriteDebugLines(const uint8_t* text, SegmentList& list) {
  FILE* stream = gDebugStream.load(std::memory_order_relaxed);
  if (stream == nullptr) return;
  // The kind letter, the segment's bytes as they are (a zero byte included)
  // and a line feed.
  for (int i = 0; i < list.size(); ++i) {
    std::fputc(list[i].kind, stream);
    std::fwrite(text + list[i].first, 1, Length(list[i]), stream);
    std::fputc('\n', stream);
  }
  std::fflush(stream);
}

// --- Compaction ----------------------------------------------------------

// Codewords are written from `position` on; a compaction that would take the
// data past kMaxDataCodewords writes nothing and returns false.
struct CodewordWriter {
  int32_t* codewords;
  int position = 1;

  bool fits(int count) const { return position + count <= kMaxDataCodewords; }
  void put(int value) { codewords[position++] = value; }
};

bool TextMember(const uint8_t* text, int index, int end, uint8_t mode) {
  return index < end && (kTextClasses[text[index]].modes & mode) != 0;
}

bool CompactText(const uint8_t* text, int first, int end, CodewordWriter& out) {
  // A byte adds at most three entries (a latch pair and its value, or a pad,
  // 913 and the byte), one more for the final pad: 32 KB of stack, sized for
  // the longest text. (Two per byte, as the sub-mode rules seem to allow,
  // is not relied on.)
  std::array<uint16_t, internal::TextWorkEntries(kMaxTextLength)> entries;
  int count = 0;
  int byteShifts = 0;
  uint8_t mode = kUpper;
  auto push = [&](int value) { entries[count++] = static_cast<uint16_t>(value); };

  for (int i = first; i < end; ++i) {
    const uint8_t c = text[i];
    const TextClass cls = kTextClasses[c];
    for (;;) {
      if (cls.modes & mode) {
        push(cls.value);
      } else if (cls.modes == 0) {
        if (count % 2 != 0) {
          push(kShiftPunctuation);
          if (mode == kPunctuation) mode = kUpper;
        }
        push(kShiftByte);
        push(c);
        ++byteShifts;
      } else if (mode == kPunctuation) {
        push(kLatchUpperFromPunctuation);
        mode = kUpper;
        continue;
      } else if (mode != kLower && (cls.modes & kLower)) {
        push(kLatchLower);
        push(cls.value);
        mode = kLower;
      } else if (mode == kLower && (cls.modes & kUpper)) {
        if (TextMember(text, i + 1, end, kUpper) && TextMember(text, i + 2, end, kUpper)) {
          push(kLatchMixed);
          push(kLatchUpperFromMixed);
          push(cls.value);
          mode = kUpper;
        } else {
          push(kShiftUpper);
          push(cls.value);
        }
      } else if (mode == kMixed && (cls.modes & kUpper)) {
        push(kLatchUpperFromMixed);
        push(cls.value);
        mode = kUpper;
      } else if (mode != kMixed && (cls.modes & kMixed)) {
        push(kLatchMixed);
        push(cls.value);
        mode = kMixed;
      } else {
        // Only in the punctuation sub-mode.
        if (TextMember(text, i + 1, end, kPunctuation) && TextMember(text, i + 2, end, kPunctuation)) {
          if (mode != kMixed) push(kLatchMixed);
          push(kLatchPunctuation);
          push(cls.value);
          mode = kPunctuation;
        } else {
          push(kShiftPunctuation);
          push(cls.value);
        }
      }
      break;
    }
  }
  if (count % 2 != 0) push(kShiftPunctuation);

  if (!out.fits(count / 2 + byteShifts)) return false;
  for (int i = 0; i < count; i += 2) {
    if (entries[i] >= 30) {
      out.put(entries[i]);
      out.put(entries[i + 1]);
    } else {
      out.put(entries[i] * 30 + entries[i + 1]);
    }
  }
  return true;
}

int NumericCodewords(int digits) { return 15 * (digits / 44) + (digits % 44 != 0 ? digits % 44 / 3 + 1 : 0); }

bool CompactNumeric(const uint8_t* text, int first, int end, CodewordWriter& out) {
  if (!out.fits(NumericCodewords(end - first))) return false;
  for (int group = first; group < end; group += 44) {
    const int n = end - group < 44 ? end - group : 44;
    // The number "1" followed by the group's digits, in base 10^9 limbs,
    // most significant first; 45 digits fit in 5 limbs.
    uint32_t limbs[5] = {};
    int limbCount = 0;
    {
      char digits[45];
      digits[0] = '1';
      std::memcpy(digits + 1, text + group, n);
      const int total = n + 1;
      int head = total % 9 == 0 ? 9 : total % 9;
      for (int pos = 0; pos < total;) {
        uint32_t limb = 0;
        for (int k = 0; k < head; ++k) limb = limb * 10 + static_cast<uint32_t>(digits[pos++] - '0');
        limbs[limbCount++] = limb;
        head = 9;
      }
    }
    int base900[15];
    int produced = 0;
    for (int start = 0; start < limbCount;) {
      uint64_t remainder = 0;
      for (int k = start; k < limbCount; ++k) {
        const uint64_t value = remainder * 1000000000ULL + limbs[k];
        limbs[k] = static_cast<uint32_t>(value / 900);
        remainder = value % 900;
      }
      base900[produced++] = static_cast<int>(remainder);
      while (start < limbCount && limbs[start] == 0) ++start;
    }
    for (int k = produced - 1; k >= 0; --k) out.put(base900[k]);
  }
  return true;
}

bool CompactBytes(const uint8_t* text, int first, int end, CodewordWriter& out) {
  const int length = end - first;
  if (!out.fits(5 * (length / 6) + length % 6)) return false;
  int i = first;
  for (; end - i >= 6; i += 6) {
    uint64_t value = 0;
    for (int k = 0; k < 6; ++k) value = value << 8 | text[i + k];
    int digits[5];
    for (int k = 4; k >= 0; --k) {
      digits[k] = static_cast<int>(value % 900);
      value /= 900;
    }
    for (int k = 0; k < 5; ++k) out.put(digits[k]);
  }
  for (; i < end; ++i) out.put(text[i]);
  return true;
}

// --- Level and size ------------------------------------------------------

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
  if (std::isnan(aspectRatio)) aspectRatio = 0.5f;
  aspectRatio = aspectRatio < 0.001f ? 0.001f : aspectRatio > 1000.0f ? 1000.0f : aspectRatio;
  const float b = 73.0f * aspectRatio - 4.0f;
  const float area = 68.0f * aspectRatio * static_cast<float>(t) * rowHeight;
  const double columns = (std::sqrt(static_cast<double>(b * b) + area) - b) / (34.0f * aspectRatio) + 0.5;
  if (!(columns >= kMinColumns))  // also a NaN from a negative or NaN row height
    return kMinColumns;
  return columns > kMaxColumns ? kMaxColumns : static_cast<int>(columns);
}

// Chooses rows, columns and level for d data codewords; returns the total.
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
  r.eccLevel = Room(total - d);
  return total;
}

// --- Error correction and bitmap ------------------------------------------

// Divides the data polynomial by the level's generator polynomial and stores
// the negated remainder after the data, highest power first. Each step shifts
// the remainder up one power and subtracts t * generator; every coefficient
// of a step is independent of the others, so the loop runs on whole vectors.
void AppendErrorCorrection(int32_t* codewords, int dataCount, int level) {
  constexpr uint32_t kBias = kGaloisPrime * kGaloisPrime;  // keeps the subtraction positive
  const int k = 2 << level;
  const uint16_t* a = Coefficients().data() + CoefficientOffset(level);
  uint32_t buffers[2][512];
  uint32_t* current = buffers[0];
  uint32_t* next = buffers[1];
  std::memset(current, 0, k * sizeof(uint32_t));
  for (int i = 0; i < dataCount; ++i) {
    const uint32_t t = (static_cast<uint32_t>(codewords[i]) + current[k - 1]) % kGaloisPrime;
    next[0] = (kBias - t * a[0]) % kGaloisPrime;
    for (int j = 1; j < k; ++j) next[j] = (current[j - 1] + kBias - t * a[j]) % kGaloisPrime;
    std::swap(current, next);
  }
  for (int j = 0; j < k; ++j)
    codewords[dataCount + j] = static_cast<int32_t>((kGaloisPrime - current[k - 1 - j]) % kGaloisPrime);
}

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

bool RawCodewordsValid(const Pdf417Request& r) {
  if (r.codewordCount < 1 || r.codewordCount > kMaxDataCodewords || r.codewordCount != r.codewords[0])
    return false;
  // Every value indexes the pattern tables.
  for (int i = 1; i < r.codewordCount; ++i)
    if (r.codewords[i] < 0 || r.codewords[i] >= 929) return false;
  return true;
}

// Cuts, merges and compacts the text into codewords[1..]; sets the count.
bool CompactTextData(Pdf417Request& r) {
  const auto* text = reinterpret_cast<const uint8_t*>(r.text);
  if (text == nullptr)
    r.textLength = 0;
  else if (r.textLength < 0)
    r.textLength = static_cast<int32_t>(std::strlen(r.text));
  if (r.textLength > kMaxTextLength) {
    r.error = kPdf417DataTooLong;
    return false;
  }
  SegmentList list;
  if (!CutSegments(text, r.textLength, list)) {
    r.error = kPdf417OutOfMemory;
    return false;
  }
  MergeSegments(text, list);
  WriteDebugLines(text, list);

  CodewordWriter out{r.codewords};
  for (int i = 0; i < list.size(); ++i) {
    const Pdf417Segment& s = list[i];
    bool fits;
    switch (s.kind) {
      case 'B':
        out.put(Length(s) % 6 == 0 ? kLatchByteSix : kLatchByte);
        fits = CompactBytes(text, s.first, s.end, out);
        break;
      case 'N':
        out.put(kLatchNumeric);
        fits = CompactNumeric(text, s.first, s.end, out);
        break;
      default:
        if (i > 0) out.put(kLatchText);
        fits = CompactText(text, s.first, s.end, out);
        break;
    }
    if (!fits) {
      r.error = kPdf417DataTooLong;
      return false;
    }
  }
  r.codewordCount = r.codewords[0] = out.position;
  return true;
}

}  // namespace

void Pdf417Init(Pdf417Request* request) {
  if (request == nullptr) return;
  request->image = nullptr;
  request->imageSize = 0;
  request->text = "";
  request->textLength = -1;
  request->options = 0;
  request->aspectRatio = 0.5f;
  request->rowHeight = 3.0f;
  request->error = kPdf417Ok;
}

void Pdf417Encode(Pdf417Request* request) {
  if (request == nullptr) return;
  Pdf417Request& r = *request;
  Pdf417Release(&r);  // a bitmap still held from an earlier encode
  r.imageSize = 0;
  r.error = kPdf417Ok;

  if (r.options & kPdf417RawCodewords) {
    if (!RawCodewordsValid(r)) {
      r.error = kPdf417BadCodewords;
      return;
    }
  } else if (!CompactTextData(r)) {
    return;
  }

  const int dataCount = r.codewordCount;
  const int total = ChooseSize(r, dataCount);
  const int ecCount = 2 << r.eccLevel;
  const int paddedCount = total - ecCount;
  for (int i = dataCount; i < paddedCount; ++i) r.codewords[i] = kPad;
  r.codewords[0] = r.codewordCount = paddedCount;
  AppendErrorCorrection(r.codewords, paddedCount, r.eccLevel);
  r.codewordCount = total;

  r.moduleColumns = 17 * r.columns + 69;
  const int rowBytes = (r.moduleColumns + 7) / 8;
  auto* image = static_cast<uint8_t*>(AllocateZeroed(static_cast<size_t>(r.rows) * rowBytes));
  if (image == nullptr) {
    r.error = kPdf417OutOfMemory;
    return;
  }
  PaintRows(r, image, rowBytes);
  r.imageSize = r.rows * rowBytes;
  if (r.options & kPdf417Invert)
    for (int i = 0; i < r.imageSize; ++i) image[i] = static_cast<uint8_t>(~image[i]);
  r.image = image;
}

void Pdf417Release(Pdf417Request* request) {
  if (request == nullptr || request->image == nullptr) return;
  std::free(request->image);
  request->image = nullptr;
}

FILE* Pdf417SetDebugStream(FILE* stream) { return gDebugStream.exchange(stream); }

namespace internal {

const uint16_t* ErrorCorrectionCoefficients(int level) {
  return Coefficients().data() + CoefficientOffset(level);
}

void FailAllocationsAfter(int successes) { gAllocationsLeft.store(successes < 0 ? -1 : successes); }

}  // namespace internal
}  // namespace pdf417
