// PDF417 symbol encoder (ISO/IEC 15438).
//
// The printer's barcode command hands a run of bytes to Pdf417Encode and
// draws the returned one-bit bitmap, one bitmap row per symbol row. The
// encoder cuts the data into text, numeric and byte segments, compacts them
// into codewords, chooses the error-correction level and the symbol size,
// appends the Reed-Solomon codewords and paints the rows.
//
// Plain computation: no platform calls, no locks, no global state apart from
// the optional debug stream below. Every size is bounded by the 5420-byte
// input limit and the 928-codeword symbol.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pdf417 {

constexpr int kMaxTextLength = 5420;    // longest input text
constexpr int kMaxCodewords = 928;      // codewords of the largest symbol
constexpr int kMaxDataCodewords = 926;  // data codewords incl. the length descriptor
constexpr int kMinRows = 3;
constexpr int kMaxRows = 90;
constexpr int kMinColumns = 1;
constexpr int kMaxColumns = 30;

// Values of Pdf417Request::error.
enum Pdf417Error : int32_t {
  kPdf417Ok = 0,
  kPdf417DataTooLong = 1,   // more than 5420 bytes, or more than 926 data codewords
  kPdf417BadCodewords = 2,  // raw codewords: bad count, descriptor or value
  kPdf417OutOfMemory = 3,   // the segment list or the bitmap could not be allocated
};

// Bits of Pdf417Request::options.
enum Pdf417Option : int32_t {
  kPdf417FixedSize = 0x01,
  kPdf417FixedColumns = 0x02,
  kPdf417FixedRows = 0x04,
  kPdf417GivenLevel = 0x10,
  kPdf417RawCodewords = 0x40,
  kPdf417Invert = 0x80,
};

// The record the caller fills, passes to Pdf417Encode and reads back.
struct Pdf417Request {
  uint8_t* image;                    // output bitmap, freed by Pdf417Release
  int32_t imageSize;                 // bytes in image
  int32_t moduleColumns;             // symbol width in modules: 17 * columns + 69
  int32_t rows;                      // symbol rows (input with fixed size / fixed rows)
  int32_t columns;                   // data columns (input with fixed size / fixed columns)
  int32_t codewords[kMaxCodewords];  // [0] is the length descriptor
  int32_t codewordCount;             // codewords in use; rows * columns after encoding
  int32_t eccLevel;                  // 0..8 (input with the given-level option)
  const char* text;                  // data to encode
  int32_t textLength;                // bytes of text; negative: up to the first zero byte
  int32_t options;                   // Pdf417Option bits
  float aspectRatio;                 // wished height-to-width ratio (no size option)
  float rowHeight;                   // row height in modules, for the column formula
  int32_t error;                     // Pdf417Error
};

// One run of the input that is compacted in one mode: 'T' text, 'N' numeric,
// 'B' byte; [first, end) indexes into the request's text.
struct Pdf417Segment {
  char kind;
  int32_t first;
  int32_t end;
};

// Prepares a zeroed request: no image, empty text of unknown length, no
// options, aspect ratio 0.5, row height 3, no error.
void Pdf417Init(Pdf417Request* request);

// Encodes the request; request->error tells the outcome. On success image,
// imageSize, moduleColumns, rows, columns, eccLevel, codewords and
// codewordCount describe the symbol; on error nothing is allocated. A bitmap
// from an earlier encode must have been released.
void Pdf417Encode(Pdf417Request* request);

// Frees the bitmap, when there is one, and sets image to none.
void Pdf417Release(Pdf417Request* request);

// Where the debug line of each segment ("%c%.*s\n": kind letter and the
// segment's bytes) goes. Off (nullptr) by default, so that the encoder never
// writes to a standard output nobody reads inside the spooler; the host tool
// sets stdout. Returns the previous stream.
FILE* Pdf417SetDebugStream(FILE* stream);

}  // namespace pdf417
