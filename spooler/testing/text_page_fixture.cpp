/*
 * Runs text through the renderer onto a page bitmap with guard rows and reduces the outcome to a
 * dot count, a bounding box and a hash. The page memory, the bands the fake printer kept and a
 * separately drawn reference page all go through InkOfRows, so their results can be compared
 * directly. Begin opens a job and page for Text and LineFeed to work on, while PrintJob opens,
 * interprets and ends a job by itself. The bitmap belongs to the fixture, and the global render
 * state only borrows it.
 */
#include "spooler/testing/text_page_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/gdi/font_test_support.h"
#include "platform/mech/paper_roll.h"
#include "spooler/base/settings.h"
#include "spooler/render/font_installation.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_layout.h"

namespace spooler::testing {

namespace {

constexpr std::uint8_t kGuard = 0xA5;

// Multiplying after the xor makes the result depend on the order of the values; the product wraps
// at 64 bits.
std::uint64_t Mix(std::uint64_t hash, std::uint64_t value) { return (hash ^ value) * 0x100000001B3ull; }

}  // namespace

// Measures the black dots of rows whose first one lies at y = `top`. The box is half-open: a
// single dot at x = 10, y = 5 gives left 10, right 11, top 5, bottom 6. Left and top start beyond
// the last column and row, so the first dot found replaces them.
Ink InkOfRows(const std::vector<const std::uint8_t*>& rows, int top) {
  Ink ink;
  ink.left = kPageWidth;
  ink.top = top + static_cast<int>(rows.size());
  ink.hash = 0xCBF29CE484222325ull;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int y = top + static_cast<int>(r);
    for (int x = 0; x < kPageWidth; ++x) {
      // A set bit is white and is passed over.
      if (rows[r][x / 8] & (0x80 >> (x % 8))) continue;
      ++ink.dots;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x + 1);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y + 1);
      // x stays below 65536, so row and column share one value without overlap: y = 2, x = 3 is
      // 0x20003. As positions count, the same shape moved by one dot hashes differently.
      ink.hash = Mix(ink.hash, std::uint64_t(y) << 16 | std::uint64_t(x));
    }
  }
  // Blank rows give the default Ink whatever `top` was, so all blank areas compare equal.
  if (ink.dots == 0) ink = Ink{};
  return ink;
}

TextPageTest::TextPageTest() {
  // The font files have to be in the device root before installFonts runs.
  ce::testing::CopyDeviceFonts(root_);
  installFonts();

  // A bottom-up one-bit section as the page memory's, with kGuardRows more
  // rows: they lie in memory before the page memory's first byte, where
  // rows drawn below image row 1151 would land.
  info_.assign(kPageInfoSize, 0);
  FillPageInfo(info_.data());
  // Only this copy gets the larger height; the renderer sees info_, which describes the page
  // without guard rows.
  std::vector<std::uint8_t> guarded = info_;
  const std::int32_t height = kPageHeight + kGuardRows;
  // Byte 8 of a BITMAPINFOHEADER is the height, and a positive one means bottom-up; byte 20, set
  // below, is the image size.
  std::memcpy(guarded.data() + 8, &height, sizeof height);
  const std::uint32_t size = std::uint32_t(height) * kPageRowBytes;
  std::memcpy(guarded.data() + 20, &size, sizeof size);
  dc_ = ce::CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  bitmap_ = ce::CreateDIBSection(dc_, reinterpret_cast<const ce::BITMAPINFO*>(guarded.data()),
                                 ce::DIB_RGB_COLORS, &bits, nullptr, 0);
  memory_ = static_cast<std::uint8_t*>(bits);
  if (memory_ != nullptr) {
    oldBitmap_ = ce::SelectObject(dc_, bitmap_);
    std::memset(memory_, kGuard, std::size_t(kGuardRows) * kPageRowBytes);
    std::memset(memory_ + std::size_t(kGuardRows) * kPageRowBytes, 0xFF, kPageBytes);
  }
  render.hPageDC = dc_;
  render.hPageBitmap = bitmap_;
  // Stays null when the bitmap could not be made, and Begin then fails its first assertion.
  render.pPageBits = memory_ != nullptr ? memory_ + std::size_t(kGuardRows) * kPageRowBytes : nullptr;
  render.pPageInfo = info_.data();
  render.nPageWidth = kPageWidth;
  render.nPageHeight = kPageHeight;
  render.nPageRowBytes = kPageRowBytes;
  render.menuPrintout = 0;
}

void TextPageTest::PrintJob(const std::string& bytes) {
  Settings.cutSheetFeederMode = 0;
  ASSERT_TRUE(beginJob(job, static_cast<unsigned>(bytes.size())));
  std::memcpy(job.data, bytes.data(), bytes.size());
  // Clears the call text only. printer.bands keeps growing, so a second job's bands follow those
  // of the first.
  printer.Take();
  interpretJob(job);
  endJob(job);
}

// The pointers lead into printer.bands and hold only as long as the bands are left unchanged.
std::vector<const std::uint8_t*> TextPageTest::PaperRows() const {
  std::vector<const std::uint8_t*> rows;
  for (const auto& band : printer.bands)
    for (const auto& row : band) rows.push_back(row.data());
  return rows;
}

TextPageTest::~TextPageTest() {
  // The job is ended while the page still exists. The old bitmap then has to go back into the
  // context, since a selected bitmap cannot be deleted, and the context goes last.
  if (render.jobContext.isOpen) endJob(render.jobContext);
  render.hPageDC = nullptr;
  render.hPageBitmap = nullptr;
  render.pPageBits = nullptr;
  render.pPageInfo = nullptr;
  if (oldBitmap_ != nullptr) ce::SelectObject(dc_, oldBitmap_);
  if (bitmap_ != nullptr) ce::DeleteObject(bitmap_);
  if (dc_ != nullptr) ce::DeleteDC(dc_);
}

void TextPageTest::TearDown() { EXPECT_TRUE(GuardIntact()) << "rows below the page memory were drawn"; }

void TextPageTest::Begin() {
  ASSERT_NE(render.pPageBits, nullptr);
  ASSERT_TRUE(beginJob(render.jobContext, 16));
  startPage(render.jobContext);
  printer.Take();
}

// Fills the renderer's pending text directly and replaces what was there. Longer text is cut to
// kPendingTextSize - 1 bytes; the count gives the length, as no terminator is written.
void TextPageTest::Pending(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), kPendingTextSize - 1);
  std::memcpy(render.pendingText, bytes.data(), n);
  render.pendingTextCount = static_cast<int>(n);
}

void TextPageTest::Text(std::string_view bytes, bool endOfLine) {
  Pending(bytes);
  flushText(job, endOfLine ? 1 : 0);
}

// Flushes the line at its old position, then moves to the start of the next. Positions are in
// 1/384 inch: from posY 384 with lineHeight 0.25, zero spacing gives 1 + 1.2 * 0.25 = 1.3 inches,
// so posY 499, and a spacing of 0.125 gives 1.375 inches, so 528. The cast drops the fraction, so
// a change to the float and double steps can move a line by one unit.
void TextPageTest::LineFeed() {
  flushText(job, 1);
  const float y = static_cast<float>(job.posY) * (1.0f / 384);
  if (job.lineSpacing == 0) {
    job.posYInch = static_cast<float>(double(y) + 1.2 * double(job.lineHeight));
  } else {
    job.posYInch = job.lineSpacing + y + job.lineHeight;
  }
  job.posY = static_cast<int>(job.posYInch * 384.0);
  job.posXInch = 0;
  job.posX = 0;
}

// Rows are counted from the top of the page, whereas BandInk counts from the top of its band; the
// same dots hash alike only when their y values agree.
Ink TextPageTest::PageInk(int top, int bottom) {
  std::vector<const std::uint8_t*> rows;
  for (int r = top; r < bottom; ++r) rows.push_back(PageRow(r));
  return InkOfRows(rows, top);
}

Ink TextPageTest::BandInk(std::size_t band) const {
  std::vector<const std::uint8_t*> rows;
  // at() throws for a band that was not printed instead of reading past the end.
  for (const auto& row : printer.bands.at(band)) rows.push_back(row.data());
  return InkOfRows(rows, 0);
}

bool TextPageTest::GuardIntact() const {
  // A page that could not be made counts as damaged, so TearDown fails that test too.
  if (memory_ == nullptr) return false;
  return std::all_of(memory_, memory_ + std::size_t(kGuardRows) * kPageRowBytes,
                     [](std::uint8_t b) { return b == kGuard; });
}

// Draws the pieces without the spooler's layout, on a page of the same size. The result is
// comparable with PageInk(0, kPageHeight), hash included. Rows are stepped by the page's own
// pitch, which need not equal kPageRowBytes.
Ink TextPageTest::ReferenceInk(const std::vector<Draw>& draws) {
  ce::testing::MonoPage page(kPageWidth, kPageHeight);
  for (const Draw& draw : draws) ce::testing::DrawPiece(page, draw.font, draw.text, draw.x, draw.y);
  std::vector<const std::uint8_t*> rows;
  for (int r = 0; r < kPageHeight; ++r) rows.push_back(page.Bits() + std::size_t(r) * page.Pitch());
  return InkOfRows(rows, 0);
}

ce::TEXTMETRICW TextPageTest::Metrics(const ce::LOGFONTW& logical) {
  ce::TEXTMETRICW metrics{};
  ce::HDC dc = ce::CreateCompatibleDC(nullptr);
  ce::HFONT font = ce::CreateFontIndirectW(&logical);
  ce::HGDIOBJ old = ce::SelectObject(dc, font);
  ce::GetTextMetricsW(dc, &metrics);
  // The font must leave the context before it can be deleted.
  ce::SelectObject(dc, old);
  ce::DeleteObject(font);
  ce::DeleteDC(dc);
  return metrics;
}

int TextPageTest::Width(const ce::LOGFONTW& logical, std::u16string_view text) {
  ce::SIZE size{};
  ce::HDC dc = ce::CreateCompatibleDC(nullptr);
  ce::HFONT font = ce::CreateFontIndirectW(&logical);
  ce::HGDIOBJ old = ce::SelectObject(dc, font);
  // The length is passed explicitly, so the view needs no terminator.
  ce::GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  ce::SelectObject(dc, old);
  ce::DeleteObject(font);
  ce::DeleteDC(dc);
  return size.cx;
}

std::string TextPageTest::SaveBandsPng(const std::string& folder, const std::string& name) const {
  const std::string work = folder + "/." + name + ".roll";
  std::string written;
  {
    // The inner block ends the roll before its work folder is removed.
    ce::mech::PaperRoll roll(work);
    std::uint8_t dots[kPageRowBytes];
    for (const auto& band : printer.bands) {
      for (const auto& row : band) {
        // On the page a set bit is white, while the roll takes a set bit as a burnt dot, so each
        // byte is inverted: 0xF0 becomes 0x0F.
        for (int i = 0; i < kPageRowBytes; ++i) dots[i] = static_cast<std::uint8_t>(~row[i]);
        roll.burnLine(dots, 2000000);
      }
    }
    written = roll.cut(ce::mech::CutVariant::Full);
  }
  if (written.empty()) return "";
  const std::string target = folder + "/" + name + ".png";
  std::error_code ec;
  std::filesystem::rename(written, target, ec);
  std::filesystem::remove_all(work, ec);
  return ec ? "" : target;
}

}  // namespace spooler::testing
