// The stages of the encoder, one source file each, and the pieces its tests
// reach directly:
//
//   segmentation.cpp      the text cut into text, numeric and byte segments
//   compaction.cpp        each segment turned into codewords
//   sizing.cpp            the error-correction level, the rows and columns
//   error_correction.cpp  the Reed-Solomon codewords
//   bitmap.cpp            the rows of the symbol painted into the bitmap
//   pdf417.cpp            Pdf417Init/Encode/Release, allocation, debug lines
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf417/pdf417.h"

namespace pdf417::internal {

// --- Allocation (pdf417.cpp) ----------------------------------------------

// realloc and calloc, failing on request (FailAllocationsAfter).
void* Reallocate(void* block, size_t bytes);
void* AllocateZeroed(size_t bytes);

// Makes every allocation of the encoder after the next `successes` ones fail
// (a negative value: none fails). For the out-of-memory tests only.
void FailAllocationsAfter(int successes);

// --- Segmentation ---------------------------------------------------------

// The ordered segment list: room for 20 at first, doubled when full.
class SegmentList {
 public:
  SegmentList() = default;
  SegmentList(const SegmentList&) = delete;
  SegmentList& operator=(const SegmentList&) = delete;
  ~SegmentList();

  int size() const { return count_; }
  Pdf417Segment& operator[](int index) { return items_[index]; }
  const Pdf417Segment& operator[](int index) const { return items_[index]; }

  // False when the list cannot grow.
  bool append(char kind, int first, int end);
  // Removes one segment and closes the gap.
  void remove(int index);

 private:
  Pdf417Segment* items_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

inline int Length(const Pdf417Segment& s) { return s.end - s.first; }

// Cuts the text into maximal text and byte runs around the runs of 13 or
// more digits, then merges them. False when the list cannot grow.
bool Segment(const uint8_t* text, int length, SegmentList& list);

// --- Compaction -----------------------------------------------------------

// Codewords are written from `position` on; a compaction that would take the
// data past kMaxDataCodewords writes nothing and fails.
struct CodewordWriter {
  int32_t* codewords;
  int position = 1;

  bool fits(int count) const { return position + count <= kMaxDataCodewords; }
  void put(int value) { codewords[position++] = value; }
};

// Writes the latch and the codewords of every segment; false (and the
// writer stopped) when they do not fit.
bool CompactSegments(const uint8_t* text, const SegmentList& list, CodewordWriter& out);

// Entries the text compaction list may need for a segment of n bytes.
constexpr int TextWorkEntries(int n) { return 3 * n + 1; }

// --- Sizing ---------------------------------------------------------------

// Chooses rows, columns and level of the request for d data codewords (the
// length descriptor included); returns the total number of codewords.
int ChooseSize(Pdf417Request& r, int d);

// --- Error correction -----------------------------------------------------

// Reed-Solomon coefficient set of a level (0..8): 2^(level+1) values, the
// coefficient of x^0 first. Level 0 is {27, 917}.
const uint16_t* ErrorCorrectionCoefficients(int level);

// Appends the 2^(level+1) error-correction codewords after the first
// `dataCount` codewords.
void AppendErrorCorrection(int32_t* codewords, int dataCount, int level);

// --- Bitmap ---------------------------------------------------------------

// Paints every row of the request's symbol into the zeroed `image`, rows of
// `rowBytes` bytes.
void PaintRows(const Pdf417Request& r, uint8_t* image, int rowBytes);

}  // namespace pdf417::internal
