// The job context all of the document interpreter shares, and the page
// control on the printer: starting and ending a job (a printer document),
// starting a page, printing a band, carrying the overflow into the next
// band, and waiting on an open lid or a paper break.
//
// Paper is a continuous roll: every band becomes one printer page of at most
// 576 rows, and bands follow one another with no gap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace spooler {

// Largest job held in memory; longer jobs are printed up to this length.
inline constexpr std::size_t kJobLimit = 524288;

// Typefaces of the text language (ESC t).
inline constexpr int kTypefaceTahoma = 1;
inline constexpr int kTypefaceMyCourier = 2;
inline constexpr int kTypefaceImpact = 6;

// The attributes text is drawn with: the job's current ones, and those a
// buffered line piece was gathered with.
struct TextAttributes {
  int pitch = 10;
  std::uint8_t proportional = 0;
  int typefaceOverride = 0;
  int charset = 1;
  std::uint8_t doubleWidth = 0;
  std::uint8_t doubleHeight = 0;
  std::uint8_t condensed = 0;
  std::uint8_t italic = 0;
  std::uint8_t underline = 0;
  std::uint8_t doubleStrike = 0;
  std::uint8_t bold = 0;
  std::uint8_t customPitch = 0;
  std::uint8_t escSeen = 0;

  // ESC t chooses the typeface; without it the job prints in My Courier New.
  int Typeface() const { return typefaceOverride != 0 ? typefaceOverride : kTypefaceMyCourier; }
};

// One buffered text piece of the current line (justified lines are laid out
// whole when the line ends): the piece, the attributes it was gathered with,
// and its measured width and extent after layout.
struct LineItem {
  std::uint8_t itemText[256] = {};  // at most 127 bytes, NUL-terminated
  int itemLength = 0;
  TextAttributes attributes;
  int itemWidth = 0;  // dots
  int startX = 0;
  int endX = 0;
  char16_t itemWideText[256] = {};  // the piece converted for drawing
};

struct JobContext {
  int isOpen = 0;  // 1 from beginJob to endJob; no job starts while it is 1
  std::uint8_t* data = nullptr;
  unsigned length = 0;
  int carryOver = 0;  // the next band flush carries the overflow
  std::uint8_t pageOpen = 0;
  LineItem lineItems[32] = {};
  std::int16_t lineItemCount = 0;
  int posX = 0;  // dots
  int posY = 0;  // rows of the page memory
  int printedRows = 0;
  float posXInch = 0;
  float posYInch = 0;
  float penXInch = 0;
  float penYInch = 0;
  int drawRow = 0;
  int maxRow = 0;
  float lineHeight = 0;
  std::uint8_t bandFromPosY = 1;  // band length: 1 posY, 0 maxRow
  // Row below the deepest text cell drawn into the band (0 when none; reset
  // by startPage). A text band is at least this long, so that the last
  // line's descenders, which reach below posY, are printed.
  int textBottom = 0;
  // The attributes the next text is gathered with.
  TextAttributes attributes;
  int typeface = 0;
  float lineSpacing = 0;  // inches; 0 automatic
  int imageDpiX = 180;
  int imageDpiY = 180;
  std::uint8_t sourceTransparent = 1;
  std::int16_t justify = 0;
  int barcodeParam1 = 0;
  int barcodeParam2 = 0;
};

// The program's one job context and the interpreter's other state are in
// render_state.h.

// Allocates the job buffer (at most 512 KiB), resets the context and starts
// the printer document. False, with nothing changed, when there is no memory.
bool beginJob(JobContext& job, unsigned size);
// Starts a printer page and clears the page memory.
void startPage(JobContext& job);
// Rows the next printBand prints: with bandFromPosY, posY or the bottom of
// the text drawn, whichever is lower on the page (the text at most to the
// end of the band); else the deepest graphics row. At most 1152.
int bandLength(const JobContext& job);
// Waits until the engine may print, then sends the band and ends the page.
// −1 without a printer, else 1.
int printBand(JobContext& job);
// Prints the band; with `carry`, moves the overflow up and prints again.
int flushBand(JobContext& job, int carry);
// After each graphics row: flushes the band when the page memory is full.
int checkOverflow(JobContext& job);
// Frees the job buffer and ends the document.
void endJob(JobContext& job);
// The lid and paper wait at the start of printBand (no time limit).
void waitEngineReady(JobContext& job);

// Erases a one-byte vertical stripe at the right edge of the drawn area of
// the first `rows` image rows, when it is the same at the top and bottom
// and in all but at most 16 rows.
void RemoveRightEdgeStripe(int rows);

}  // namespace spooler
