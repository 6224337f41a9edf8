/*
 * Exercises one-bit drawing in memory contexts: creating bitmaps, selecting them, filling, copying
 * and scaling into them, and keeping text state. The tests build a header, have CreateDIBSection
 * make a target from it, select that into the fixture's context, and then check the drawn result
 * byte by byte through the pointer the call handed back. A set bit is a white dot, the highest bit
 * of a byte is its leftmost dot, and rows are padded to 4 bytes. Targets are usually prefilled
 * with a known pattern, so that bytes a call should leave alone can be told from bytes it wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"

namespace ce {
namespace {

// A one-bit bitmap header followed by a 256-entry zero colour table, as
// the spooler keeps it.
struct MonoHeader {
  BITMAPINFOHEADER header{};
  // The table stays zero in the one-bit tests, yet set source bits are expected to arrive as
  // white, so one-bit copies there do not depend on these entries. The threshold test fills the
  // first seven for its 4-bit and 8-bit sources.
  RGBQUAD colours[256]{};
};

// A negative height means the rows are stored top-down; it changes their order, not the size, so
// the absolute value is used. For 576 × 1152 a row is (607 / 32) * 4 = 72 bytes and the image 72 *
// 1152 = 82944. Fields not set here stay zero, which leaves the compression at BI_RGB.
MonoHeader Header(LONG width, LONG height) {
  MonoHeader h;
  h.header.biSize = sizeof(BITMAPINFOHEADER);
  h.header.biWidth = width;
  h.header.biHeight = height;
  h.header.biPlanes = 1;
  h.header.biBitCount = 1;
  h.header.biSizeImage = static_cast<DWORD>(((width + 31) / 32) * 4 * (height < 0 ? -height : height));
  return h;
}

// The cast relies on the colour table directly following the header, as in BITMAPINFO. The result
// points into `h`, which must outlive its use.
const BITMAPINFO* Info(const MonoHeader& h) { return reinterpret_cast<const BITMAPINFO*>(&h); }

class MemoryContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a context of its own, so selections and text state do not carry over. A
    // failed assertion here keeps the test body from running with a null context.
    dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
  }
  void TearDown() override { DeleteDC(dc); }
  HDC dc = nullptr;
};

TEST_F(MemoryContextTest, DibSectionIsZeroedAndDescribedByGetObject) {
  MonoHeader h = Header(576, 1152);
  void* bits = reinterpret_cast<void*>(1);
  HBITMAP bitmap = CreateDIBSection(dc, Info(h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(bits, nullptr);
  const auto* b = static_cast<const BYTE*>(bits);
  EXPECT_TRUE(std::all_of(b, b + 82944, [](BYTE v) { return v == 0; }));

  BITMAP bm{};
  EXPECT_EQ(GetObject(bitmap, sizeof(bm), &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmWidth, 576);
  EXPECT_EQ(bm.bmHeight, 1152);
  EXPECT_EQ(bm.bmWidthBytes, 72);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmBits, bits);
  DIBSECTION ds{};
  // The buffer size picks the structure that is returned: the same handle gives a BITMAP or the
  // larger DIBSECTION, and 4 bytes, too few for either, give 0.
  EXPECT_EQ(GetObject(bitmap, sizeof(ds), &ds), static_cast<int>(sizeof(DIBSECTION)));
  EXPECT_EQ(ds.dsBmih.biHeight, 1152);
  EXPECT_EQ(GetObject(bitmap, 4, &bm), 0);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(GetObject(bitmap, sizeof(bm), &bm), 0) << "a deleted handle names nothing";
}

TEST_F(MemoryContextTest, HeadersThatCannotBeDrawnAreRefused) {
  struct Case {
    LONG width, height;
    WORD bits;
    DWORD compression;
  };
  // In order: no width, no height, a depth other than one bit for a target, a compressed format, a
  // negative width and an excessive width. A negative height is missing because it is valid and
  // means top-down.
  for (Case c : {Case{0, 10, 1, BI_RGB}, Case{10, 0, 1, BI_RGB}, Case{10, 10, 8, BI_RGB}, Case{10, 10, 1, 1},
                 Case{-4, 10, 1, BI_RGB}, Case{100000, 10, 1, BI_RGB}}) {
    MonoHeader h = Header(c.width, c.height);
    // Set after Header() has run, so the size field still describes a one-bit image.
    h.header.biBitCount = c.bits;
    h.header.biCompression = c.compression;
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(dc, Info(h), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr)
        << c.width << "x" << c.height;
    EXPECT_EQ(bits, nullptr);
  }
  EXPECT_EQ(CreateDIBSection(dc, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

TEST_F(MemoryContextTest, SelectingABitmapDrawsIntoItAndHandsBackThePrevious) {
  MonoHeader h = Header(16, 2);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, Info(h), DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ stock = SelectObject(dc, bitmap);
  ASSERT_NE(stock, nullptr);
  EXPECT_TRUE(PatBlt(dc, 0, 0, 16, 2, WHITENESS));
  // Clears dots 4-7 of the top row, which turns its first byte from 0xFF into 0xF0.
  EXPECT_TRUE(PatBlt(dc, 4, 0, 4, 1, BLACKNESS));
  const auto* b = static_cast<const BYTE*>(bits);
  // Bottom-up: the top row (row 0) is the second stored row.
  EXPECT_EQ(b[4], 0xF0);
  EXPECT_EQ(b[5], 0xFF);
  EXPECT_EQ(b[0], 0xFF);

  // The steps from here depend on their order: the bitmap can be neither deleted nor selected
  // elsewhere until selecting `stock` back into `dc` frees it, and then `other` holds it until
  // that context is deleted.
  EXPECT_FALSE(DeleteObject(bitmap)) << "a selected bitmap is not deleted";
  HDC other = CreateCompatibleDC(dc);
  EXPECT_EQ(SelectObject(other, bitmap), nullptr) << "a bitmap is selected into one context at a time";
  EXPECT_EQ(SelectObject(dc, stock), bitmap);
  EXPECT_NE(SelectObject(other, bitmap), nullptr);
  DeleteDC(other);
  EXPECT_TRUE(DeleteObject(bitmap)) << "deleting the context released its bitmap";
}

TEST_F(MemoryContextTest, StretchDIBitsCountsSourceRowsFromTheBottom) {
  // The spooler's page memory: 1152 rows bottom-up; the band is image rows
  // 0-575, stored in the upper half. Its header claims 1152 rows while the
  // bits pointer starts at the band half, so only rows the source rectangle
  // names may be read.
  const int rowBytes = 72;
  std::vector<BYTE> memory(82944 + 64, 0xFF);
  std::fill(memory.begin() + 82944, memory.end(), 0x00);  // guard: black
  // Image row 0 is the last stored row and row 575 is stored row 576, at byte 576 * 72 = 41472,
  // which is where the bits pointer passed below starts.
  auto imageRow = [&](int r) { return memory.data() + (1151 - r) * rowBytes; };
  // The markers are at most 0x7F, so they cannot be mistaken for the 0xAB that fills the target
  // before each case.
  for (int r = 0; r < 576; ++r) imageRow(r)[0] = static_cast<BYTE>(r & 0x7F);

  MonoHeader h = Header(576, 1152);
  void* target = nullptr;
  MonoHeader th = Header(576, -576);  // a top-down page to draw on
  HBITMAP page = CreateDIBSection(dc, Info(th), DIB_RGB_COLORS, &target, nullptr, 0);
  SelectObject(dc, page);
  auto* out = static_cast<BYTE*>(target);

  struct Case {
    int len;
  };
  for (Case c : {Case{576}, Case{100}, Case{1}, Case{0}, Case{1152}, Case{700}}) {
    std::fill(out, out + 576 * rowBytes, 0xAB);
    // The source y counts up from the band's lowest row. For a length of 100 it is 476, so stored
    // rows 476-575 are read and image row 0 lands on target row 0. For 700 it is -124: target row
    // r takes stored row 575 - r, and the 576 rows that fit on the page use up exactly the rows of
    // the band.
    int rows = StretchDIBits(dc, 0, 0, 576, c.len, 0, 576 - c.len, 576, c.len, memory.data() + 41472, Info(h),
                             DIB_RGB_COLORS, SRCCOPY);
    const int drawn = std::min(c.len, 576);
    EXPECT_EQ(rows, drawn) << c.len;
    for (int r = 0; r < drawn; ++r) {
      ASSERT_EQ(out[r * rowBytes], static_cast<BYTE>(r & 0x7F)) << "len " << c.len << " row " << r;
      // The last byte of the row shows that the full width was copied; it also tells a real row 0,
      // whose marker is 0, from the black guard.
      ASSERT_EQ(out[r * rowBytes + 71], 0xFF) << "len " << c.len << " row " << r;
    }
    if (drawn < 576) {
      EXPECT_EQ(out[drawn * rowBytes], 0xAB) << "rows below the band stay";
    }
  }
}

TEST_F(MemoryContextTest, StretchDIBitsNeverReadsOutsideTheSourceRows) {
  // A 2-row bitmap with guard rows around it: a source rectangle that
  // reaches beyond the bitmap draws only the rows inside it.
  std::vector<BYTE> memory(3 * 4, 0x00);
  std::fill(memory.begin() + 4, memory.begin() + 8, 0xFF);  // the one real row is white
  MonoHeader h = Header(32, 1);
  MonoHeader th = Header(32, -4);
  void* target = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, Info(th), DIB_RGB_COLORS, &target, nullptr, 0);
  SelectObject(dc, bitmap);
  auto* out = static_cast<BYTE*>(target);
  std::fill(out, out + 16, 0x55);
  // The rectangle covers source rows -2 to 1 counted from the bottom, and only row 0 exists. The
  // top target row corresponds to source row 1, so the white row lands on target row 1 and the
  // result is 1.
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 32, 4, 0, -2, 32, 4, memory.data() + 4, Info(h), DIB_RGB_COLORS, SRCCOPY),
            1);
  int white = 0, untouched = 0;
  for (int r = 0; r < 4; ++r) {
    // A copied guard row would leave 0x00 and add to neither count.
    if (out[r * 4] == 0xFF) ++white;
    if (out[r * 4] == 0x55) ++untouched;
  }
  EXPECT_EQ(white, 1);
  EXPECT_EQ(untouched, 3) << "no guard row was copied";
}

TEST_F(MemoryContextTest, StretchDIBitsScalesAndRefusesWhatItCannotDraw) {
  MonoHeader h = Header(8, -1);
  BYTE source[4] = {0x0F, 0, 0, 0};  // left half black
  MonoHeader th = Header(32, -2);
  void* target = nullptr;
  SelectObject(dc, CreateDIBSection(dc, Info(th), DIB_RGB_COLORS, &target, nullptr, 0));
  auto* out = static_cast<BYTE*>(target);
  std::fill(out, out + 8, 0xFF);
  // Each source dot becomes two dots wide and two rows high: the four black dots cover dots 0-7
  // and the four white ones dots 8-15. The result counts target rows, so it is 2 for a one-row
  // source.
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 16, 2, 0, 0, 8, 1, source, Info(h), DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[4], 0x00) << "the source row is repeated downwards";

  MonoHeader sixteen = Header(8, 1);
  sixteen.header.biBitCount = 16;
  // From here each call has one thing it must be refused for: depth, compression, null bits, an
  // unknown raster operation and a null context. All of them return 0.
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 1, 0, 0, 8, 1, source, Info(sixteen), DIB_RGB_COLORS, SRCCOPY), 0);
  MonoHeader packed = Header(8, 1);
  packed.header.biBitCount = 8;
  packed.header.biCompression = 1;  // run-length coded
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 1, 0, 0, 8, 1, source, Info(packed), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 1, 0, 0, 8, 1, nullptr, Info(h), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 1, 0, 0, 8, 1, source, Info(h), DIB_RGB_COLORS, 0x12345678), 0);
  EXPECT_EQ(StretchDIBits(nullptr, 0, 0, 8, 1, 0, 0, 8, 1, source, Info(h), DIB_RGB_COLORS, SRCCOPY), 0);
}

// Colour bitmaps land as one bit per pixel: white from mid-grey (luminance
// 128) up. Each case is one row of 8 pixels whose colours step across the
// threshold; the expected byte holds the white pixels.
TEST_F(MemoryContextTest, ColourBitmapsAreThresholdedAtMidGrey) {
  struct Case {
    const char* what;
    WORD depth;
    std::vector<BYTE> row;  // pixel data of the 8 pixels, padded to 4 bytes
    BYTE expected;
  };
  // Colour table: index k is grey 127 + k for k < 4 (127 dark, 128 up light),
  // index 4 pure green (light: 0.587 × 255), index 5 pure blue (dark), 6 white,
  // and the rest is past the table (black).
  MonoHeader h = Header(8, 1);
  const BYTE greys[7][3] = {{127, 127, 127}, {128, 128, 128}, {129, 129, 129}, {130, 130, 130},
                            {0, 255, 0},     {0, 0, 255},     {255, 255, 255}};
  // RGBQUAD starts with blue while `greys` lists red first, hence the reversed indices.
  for (int k = 0; k < 7; ++k) h.colours[k] = RGBQUAD{greys[k][2], greys[k][1], greys[k][0], 0};
  h.header.biClrUsed = 7;
  const std::vector<Case> cases = {
      {"8 bits: indices 0-7", 8, {0, 1, 2, 3, 4, 5, 6, 7}, 0b01111010},
      {"4 bits: nibbles high first", 4, {0x01, 0x23, 0x45, 0x67}, 0b01111010},
      {"24 bits: blue, green, red",
       24,
       {0, 0, 0,   255, 255, 255, 127, 127, 127, 128, 128, 128,   // black, white, 127, 128
        0, 0, 255, 255, 0,   0,   0,   255, 0,   200, 200, 200},  // red, blue, green, 200
       0b01010011},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.header.biBitCount = c.depth;
    // A 24-bit image holds its colours in the pixels and has no table. With 7 entries declared,
    // index 7 in the 8-bit and 4-bit rows is the first one past the table.
    h.header.biClrUsed = c.depth == 24 ? 0 : 7;
    void* target = nullptr;
    MonoHeader th = Header(32, -1);
    HBITMAP bitmap = CreateDIBSection(dc, Info(th), DIB_RGB_COLORS, &target, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    auto* out = static_cast<BYTE*>(target);
    std::fill(out, out + 4, 0xA5);
    std::vector<BYTE> row = c.row;
    row.resize((row.size() + 3) / 4 * 4, 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 1, 0, 0, 8, 1, row.data(), Info(h), DIB_RGB_COLORS, SRCCOPY), 1);
    EXPECT_EQ(out[0], c.expected);
    EXPECT_EQ(out[1], 0xA5) << "only the 8 pixels are drawn";
    // The old bitmap has to go back first, since a bitmap that is still selected is not deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
  }
}

TEST_F(MemoryContextTest, HugeRectanglesAreClippedNotWalked) {
  MonoHeader h = Header(8, 1);
  BYTE source[4] = {0x00, 0, 0, 0};
  MonoHeader th = Header(32, -2);
  void* target = nullptr;
  SelectObject(dc, CreateDIBSection(dc, Info(th), DIB_RGB_COLORS, &target, nullptr, 0));
  auto* out = static_cast<BYTE*>(target);
  std::fill(out, out + 8, 0xFF);
  const int huge = 0x7FFFFFF0;
  // The target ends at column 0 and row 0, both excluded, so nothing is visible. Visiting each dot
  // would take about 4.6 * 10^18 steps, so clipping has to come before any loop.
  EXPECT_EQ(StretchDIBits(dc, -huge, -huge, huge, huge, 0, 0, 8, 1, source, Info(h), DIB_RGB_COLORS, SRCCOPY),
            0);
  EXPECT_EQ(
      StretchDIBits(dc, 0, 0, huge, huge, -huge, huge, huge, huge, source, Info(h), DIB_RGB_COLORS, SRCCOPY),
      0);
  // One source dot is stretched over some 268 million columns, so all 32 visible columns show
  // source dot 0, which is black.
  EXPECT_EQ(StretchDIBits(dc, 0, 0, huge, 2, 0, 0, 8, 1, source, Info(h), DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(out[0], 0x00) << "the first columns come from the one source pixel row";
  // The far edges, 2 * huge, do not fit in 32 bits. A fill that misses the surface still succeeds.
  EXPECT_TRUE(PatBlt(dc, huge, huge, huge, huge, BLACKNESS));
  // Negative extents run left and up from the given point, so this fill reaches row 0 and turns
  // its black dots white.
  EXPECT_TRUE(PatBlt(dc, 32, 1, -huge, -huge, WHITENESS));
  EXPECT_EQ(out[0], 0xFF);
}

TEST_F(MemoryContextTest, BitBltCopiesBetweenContextsAndWithinOne) {
  MonoHeader h = Header(16, -2);
  void* from = nullptr;
  void* to = nullptr;
  HDC other = CreateCompatibleDC(dc);
  SelectObject(dc, CreateDIBSection(dc, Info(h), DIB_RGB_COLORS, &from, nullptr, 0));
  SelectObject(other, CreateDIBSection(other, Info(h), DIB_RGB_COLORS, &to, nullptr, 0));
  auto* a = static_cast<BYTE*>(from);
  auto* b = static_cast<BYTE*>(to);
  std::fill(a, a + 8, 0xFF);
  std::fill(b, b + 8, 0xFF);
  a[0] = 0x0F;  // dots 0-3 of row 0 black
  // Source dots 0-7 go to dots 4-11 of row 1, which starts at byte 4: the four black ones fill
  // dots 4-7 and the white ones dots 8-11.
  EXPECT_TRUE(BitBlt(other, 4, 1, 8, 1, dc, 0, 0, SRCCOPY));
  EXPECT_EQ(b[4], 0xF0) << "row 1, dots 4-7 black";
  EXPECT_EQ(b[5], 0xFF);
  EXPECT_EQ(b[0], 0xFF);
  // Overlapping within one context: the source is read before it is overwritten.
  EXPECT_TRUE(BitBlt(dc, 2, 0, 8, 1, dc, 0, 0, SRCCOPY));
  // Copying dot by dot from the left in place would read dots already overwritten and smear black
  // up to dot 9, giving 0x00 here and 0x3F in the next byte.
  EXPECT_EQ(a[0], 0x03) << "dots 0-1 stay black, 2-5 copied black, 6-9 copied white";
  EXPECT_EQ(a[1], 0xFF);
  // WHITENESS needs no source, so a null source context is accepted; SRCCOPY does need one and
  // fails below.
  EXPECT_TRUE(BitBlt(dc, 0, 0, 16, 2, nullptr, 0, 0, WHITENESS));
  EXPECT_EQ(a[0], 0xFF);
  EXPECT_FALSE(BitBlt(dc, 0, 0, 16, 2, nullptr, 0, 0, SRCCOPY));
  DeleteDC(other);
}

TEST_F(MemoryContextTest, TextStateAndStaleHandles) {
  EXPECT_EQ(SetTextAlign(dc, TA_BASELINE), TA_LEFT | TA_TOP);
  EXPECT_EQ(GetTextAlign(dc), TA_BASELINE);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  // The setters return the previous value, so 0 is free to report a mode that is neither
  // TRANSPARENT nor OPAQUE.
  EXPECT_EQ(SetBkMode(dc, 7), 0);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1);
  HDC gone = CreateCompatibleDC(nullptr);
  EXPECT_TRUE(DeleteDC(gone));
  EXPECT_FALSE(DeleteDC(gone));
  // Failure is GDI_ERROR rather than 0, because 0 is a valid alignment (TA_LEFT | TA_TOP). The
  // last error is read straight afterwards, before another call can change it.
  EXPECT_EQ(SetTextAlign(gone, 0), static_cast<UINT>(GDI_ERROR));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeleteObject(dc)) << "a context is deleted with DeleteDC";
}

}  // namespace
}  // namespace ce
