#include "spooler/render/text_layout.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_conversion.h"
#include "spooler/render/text_face.h"

namespace spooler {

namespace {

// Widest text that is aligned; a wider line is drawn as it stands.
constexpr int kLineWidth = kPageWidth;
// Spaces are widened only in lines wider than three quarters of the line.
constexpr int kWidenFrom = 432;
// Most bands of blank paper a band break prints before a line.
constexpr int kMostBlankBands = 16;
// Rows of the page memory per inch of text movement.
constexpr float kRowsPerInch = 384.0f;

enum Justify { kJustifyNone = 0, kJustifyLeft = 1, kJustifyRight = 2, kJustifyCentre = 3, kJustifyFull = 4 };

// Positions far right of the line (ESC \\ has no limit) stay there: sums of
// dots saturate instead of wrapping round to the left.
int AddDots(int position, long long dots) {
  return static_cast<int>(std::clamp<long long>(position + dots, INT_MIN, INT_MAX));
}

bool DosCyrillic(const TextAttributes& attributes) {
  return attributes.escSeen != 0 && render.menuPrintout == 0 && attributes.charset != 0;
}

// Rows a line of the given height moves the position on by: 1.2 × its
// height with automatic spacing, else the spacing on top of the height.
int LineRows(const JobContext& job, float lineHeight) {
  const float h = job.lineSpacing == 0 ? static_cast<float>(1.2 * lineHeight) : job.lineSpacing + lineHeight;
  return static_cast<int>(kRowsPerInch * h);
}

// Rows of the band below the band length that hold ink: the descenders of
// the line above (a line moves on by 1.2 × its height at 384 rows per inch,
// less than its cell at 576 per inch). They are the rows that follow the
// band on paper, so they go to the top of the next band.
std::vector<std::uint8_t> TakeRowsBelow(int length) {
  std::vector<std::uint8_t> rows;
  if (render.pPageBits == nullptr || length >= kBandRows) return rows;
  int last = kBandRows - 1;
  const auto white = [](const std::uint8_t* row) {
    return std::all_of(row, row + kPageRowBytes, [](std::uint8_t b) { return b == 0xFF; });
  };
  while (last >= length && white(PageRow(last))) --last;
  for (int r = length; r <= last; ++r) rows.insert(rows.end(), PageRow(r), PageRow(r) + kPageRowBytes);
  return rows;
}

// The carried rows are text of the new band: it is printed at least down to
// them.
void PutRowsOnTop(JobContext& job, const std::vector<std::uint8_t>& rows) {
  if (render.pPageBits == nullptr) return;
  const int count = static_cast<int>(rows.size()) / kPageRowBytes;
  for (int r = 0; r < count; ++r)
    std::memcpy(PageRow(r), rows.data() + std::size_t(r) * kPageRowBytes, kPageRowBytes);
  job.textBottom = std::max(job.textBottom, count);
}

void AddLineItem(JobContext& job, const std::uint8_t* text, int count) {
  if (job.lineItemCount >= kMaxLineItems) return;
  LineItem& item = job.lineItems[job.lineItemCount++];
  const int length = std::min(count, kMaxItemLength);
  std::memcpy(item.itemText, text, static_cast<std::size_t>(length));
  item.itemText[length] = 0;
  item.itemLength = length;
  item.attributes = job.attributes;
  item.itemWidth = item.startX = item.endX = 0;
  item.itemWideText[0] = 0;
}

// Removes trailing blanks and control characters of a line that starts
// with a printable character.
void TrimLineEnd(std::u16string& text) {
  if (text.empty() || text.front() <= u' ') return;
  while (!text.empty() && text.back() <= u' ') text.pop_back();
}

// Spreads a line over the whole width: (576 − width) / (width of a space)
// more spaces, handed out one per space from the left, round after round.
void WidenSpaces(std::u16string& text, int width, int spaceWidth) {
  if (width <= kWidenFrom || width >= kLineWidth || spaceWidth <= 0) return;
  const auto spaces = static_cast<int>(std::count(text.begin(), text.end(), u' '));
  const int extra = (kLineWidth - width) / spaceWidth;
  if (spaces == 0 || extra <= 0) return;
  std::u16string widened;
  widened.reserve(text.size() + static_cast<std::size_t>(extra));
  int seen = 0;
  for (char16_t c : text) {
    widened.push_back(c);
    if (c != u' ') continue;
    const int more = extra / spaces + (seen < extra % spaces ? 1 : 0);
    widened.append(static_cast<std::size_t>(more), u' ');
    ++seen;
  }
  text = std::move(widened);
}

// Draws one piece at the current position and moves the position on.
void DrawDirect(JobContext& job, int count) {
  const TextAttributes attributes = job.attributes;
  TextFace face(render.hPageDC, attributes, job);
  job.lineHeight = face.LineHeight();
  BreakBandIfFull(job, LineRows(job, job.lineHeight), face.Metrics().tmHeight);

  std::u16string text =
      ConvertPiece(render.pendingText, static_cast<std::size_t>(count), DosCyrillic(attributes));
  if (job.justify != kJustifyNone) {
    TrimLineEnd(text);
    const int width = face.Measure(text);
    switch (job.justify) {
      case kJustifyRight:
        if (width < kLineWidth) job.posX = kLineWidth - width;
        break;
      case kJustifyCentre:
        if (width < kLineWidth) job.posX = (kLineWidth - width) / 2;
        break;
      case kJustifyFull:
        WidenSpaces(text, width, face.Measure(u" "));
        break;
      default:
        break;
    }
  }
  face.Draw(job.posX, job.posY, text);
  MarkTextDrawn(job, face.Metrics().tmHeight);
  // The position moves by the advance of the bytes given, whatever the
  // drawn width.
  job.posX = AddDots(job.posX, static_cast<long long>(count) * face.Advance(job.attributes.proportional));
  job.lineHeight = face.LineHeight();
}

}  // namespace

// Records that a text cell `cellHeight` high was drawn at posY.
void MarkTextDrawn(JobContext& job, int cellHeight) {
  const long long bottom = static_cast<long long>(job.posY) + std::max(cellHeight, 0);
  job.textBottom = static_cast<int>(std::clamp<long long>(bottom, job.textBottom, kBandRows));
}

// Prints the band and starts the next one, so that the line about to be
// drawn at posY (moving `rows` on, its cell `cellHeight` high) lands in the
// band: the band ends one row below posY, and the line goes to row
// max(0, posY − 575) of the next band. A line whose own cell would cross
// the bottom of the band breaks it too, so that no part of it falls into
// the overflow rows, which the next band clears. The break repeats while
// the position is still below the band (a long run of empty lines), up to
// kMostBlankBands bands of blank paper; a position further down than that
// (a job of thousands of line feeds) puts the line at the top of the band.
void BreakBandIfFull(JobContext& job, int rows, int cellHeight) {
  if (job.posY + rows < kBandRows && job.posY + cellHeight <= kBandRows) return;
  int bands = 0;
  do {
    const int lastRow = job.posY + 1;
    const int x = job.posX;
    job.posY = lastRow;
    // The band ends at the line's row; the text below it is carried to the
    // next band rather than printed here, so every row reaches the paper
    // once and the lines keep their spacing.
    job.textBottom = 0;
    const std::vector<std::uint8_t> below = TakeRowsBelow(bandLength(job));
    flushBand(job, 0);
    startPage(job);
    if (job.pageOpen) PutRowsOnTop(job, below);
    job.posY = std::max(0, lastRow - kBandRows);
    job.posX = x;
    ++bands;
  } while (job.posY > 0 && job.posY + cellHeight > kBandRows && bands < kMostBlankBands);
  if (job.posY + cellHeight > kBandRows) job.posY = 0;
  job.posYInch = static_cast<float>(job.posY) / kRowsPerInch;
}

void flushText(JobContext& job, int endOfLine) {
  if (render.pendingTextCount <= 0 && (!endOfLine || job.lineItemCount == 0)) {
    render.pendingTextCount = 0;
    return;
  }
  if (job.pageOpen == 0) startPage(job);
  render.formFeedLast = 0;
  const int count = std::clamp(render.pendingTextCount, 0, static_cast<int>(kPendingTextSize) - 1);
  render.pendingText[count] = 0;
  render.pendingTextCount = 0;

  // A line that has started to collect pieces keeps collecting until it
  // ends, even when justification was switched off in between; its pieces
  // are drawn on their own line, not with the next justified one.
  if (job.justify != kJustifyNone || job.lineItemCount > 0) {
    if (!endOfLine) {
      AddLineItem(job, render.pendingText, count);
      return;
    }
    if (job.lineItemCount > 0) {
      if (count > 0) AddLineItem(job, render.pendingText, count);
      drawLineItems(job);
      job.lineItemCount = 0;
      return;
    }
  }
  DrawDirect(job, count);
}

void drawLineItems(JobContext& job) {
  const int items = std::clamp<int>(job.lineItemCount, 0, kMaxLineItems);
  if (items == 0) return;

  int x = job.posX;
  int total = 0;
  int rows = 0;
  int cellHeight = 0;
  for (int k = 0; k < items; ++k) {
    LineItem& item = job.lineItems[k];
    const TextAttributes attributes = item.attributes;
    TextFace face(render.hPageDC, attributes, job);
    const std::u16string text =
        ConvertPiece(item.itemText, static_cast<std::size_t>(item.itemLength), DosCyrillic(attributes));
    std::copy(text.begin(), text.end(), item.itemWideText);
    item.itemWideText[text.size()] = 0;
    item.itemWidth = face.Measure(text);
    item.startX = x;
    item.endX = AddDots(x, item.itemWidth);
    x = item.endX;
    total += item.itemWidth;
    rows = std::max(rows, LineRows(job, face.LineHeight()));
    cellHeight = std::max<int>(cellHeight, face.Metrics().tmHeight);
  }

  if (total < kLineWidth) {
    const int room = kLineWidth - total;
    for (int k = 0; k < items; ++k) {
      int shift = 0;
      if (job.justify == kJustifyRight) shift = room;
      if (job.justify == kJustifyCentre) shift = room / 2;
      if (job.justify == kJustifyFull && items >= 2) shift = k * (room / items);
      job.lineItems[k].startX = AddDots(job.lineItems[k].startX, shift);
      job.lineItems[k].endX = AddDots(job.lineItems[k].endX, shift);
    }
  }

  // The line breaks the band as a line of one piece would, by its tallest
  // piece, so that no justified line is drawn below the band.
  BreakBandIfFull(job, rows, cellHeight);

  for (int k = 0; k < items; ++k) {
    const LineItem& item = job.lineItems[k];
    TextFace face(render.hPageDC, item.attributes, job);
    face.Draw(item.startX, job.posY, item.itemWideText);
    MarkTextDrawn(job, face.Metrics().tmHeight);
    job.lineHeight = face.LineHeight();
  }
}

}  // namespace spooler
