// Bit images (ESC * / ESC L / ESC Y / ESC Z) and raster images (ESC .) drawn
// into the page memory, compared with drawings made from the commands'
// rules: one pin row covers two page rows at 180 dpi and every other row
// at the other densities; ESC . writes its rows with 1 = black and moves
// the position below itself.
#include <gtest/gtest.h>

#include <string>

#include "spooler/render/page_surface.h"
#include "spooler/testing/picture_fixture.h"

namespace spooler::testing {
namespace {

using namespace std::string_literals;

std::string Ink(int dots, int from = 0) { return std::string(from, '.') + std::string(dots, '#'); }

// `n` copies of a byte.
std::string Bytes(int n, char byte) { return std::string(static_cast<std::size_t>(n), byte); }

struct PageCase {
  const char* what;
  std::string job;
  Art expected;  // image rows from row 0; every row below is white
};

class BitImageTest : public PictureTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(BitImageTest, DrawsTheStripeAsTheDensitySays) {
  const PageCase& c = GetParam();
  Run(c.job);
  EXPECT_EQ(PageArt(0, static_cast<int>(c.expected.size()) + 4), [&] {
    Art a = c.expected;
    a.resize(a.size() + 4);
    return a;
  }());
  EXPECT_EQ(job.posY, 0) << "a bit image leaves the text position";
}

Art Alternate(const std::string& row, int rows) {
  Art art;
  for (int r = 0; r < rows; ++r) art.push_back(r % 2 == 0 ? row : "");
  return art;
}

INSTANTIATE_TEST_SUITE_P(
    Stripes, BitImageTest,
    ::testing::Values(
        // 180 dpi: each pin row is drawn twice, so 8 pins make 16 solid rows.
        PageCase{"ESC * 1, 16 columns of FF", "\x1B*\x01\x10\x00"s + Bytes(16, '\xFF'), Art(16, Ink(16))},
        // 120 dpi: pins on every other row, 15 rows from the first to the last.
        PageCase{"ESC L, 16 columns of FF", "\x1BL\x10\x00"s + Bytes(16, '\xFF'), Alternate(Ink(16), 15)},
        PageCase{"ESC Y, 3 columns", "\x1BY\x03\x00\xFF\xFF\xFF"s, Alternate(Ink(3), 15)},
        PageCase{"ESC Z, 9 columns", "\x1BZ\x09\x00"s + Bytes(9, '\xFF'), Alternate(Ink(9), 15)},
        // 90 dpi, and every column given twice.
        PageCase{"ESC * 0 doubles the columns", "\x1B*\x00\x04\x00\xFF\x00\x00\xFF"s,
                 Alternate("##....##", 15)},
        // Bit 7 is the top pin; column j lands on dot j.
        PageCase{"pin order",
                 "\x1B*\x01\x04\x00\x80\x01\x00\x41"s,
                 {"#", "#", "...#", "...#", "", "", "", "", "", "", "", "", "", "", ".#.#", ".#.#"}},
        // ESC $ 64: 64/120 inch, byte column trunc(64/120 × 45) = 24 (dot 192).
        PageCase{"start column from the position", "\x1B$\x40\x00\x1B*\x01\x01\x00\xFF"s,
                 Art(16, Ink(1, 192))},
        // The stripe after ESC J 16 starts 16 rows down.
        PageCase{"rows from the position",
                 "\x1BJ\x10\x1B*\x01\x01\x00\xC0"s,
                 {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "#", "#", "#", "#"}},
        PageCase{"0 columns draw nothing", "\x1B*\x01\x00\x00"s, Art{}},
        PageCase{"1 column", "\x1B*\x01\x01\x00\xFF"s, Art(16, Ink(1))},
        // Wider than the row: the columns up to dot 575 are drawn, the rest is
        // dropped, and the job goes on after all 65,535 of them.
        PageCase{"65,535 columns",
                 "\x1B*\x01\xFF\xFF"s + Bytes(65535, '\xFF') + "\x1BJ\x10\x1B*\x01\x01\x00\xC0"s,
                 [] {
                   Art art(16, Ink(576));
                   art.insert(art.end(), 4, "#");
                   return art;
                 }()},
        // ESC $ 190: byte column 71; of 16 columns only the first 8 fit.
        PageCase{"cut at the right edge", "\x1B$\xBE\x00\x1B*\x01\x10\x00"s + Bytes(16, '\xFF'),
                 Art(16, Ink(8, 568))}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

class RasterImageTest : public PictureTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(RasterImageTest, DrawsTheRowsAndMovesBelowThem) {
  const PageCase& c = GetParam();
  Run(c.job);
  Art expected = c.expected;
  expected.resize(expected.size() + 4);
  EXPECT_EQ(PageArt(0, static_cast<int>(expected.size())), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RasterImageTest,
    ::testing::Values(
        // m = 2 rows of 8 dots, one byte each.
        PageCase{"plain, m = 2", "\x1B.\x00\x14\x14\x02\x08\x00\xF0\x0F"s, {"####", "....####"}},
        // Run-length: a literal pair, then 55 repeated 3 times of which 2 are
        // wanted; the run is taken whole, so the bit image after it is read
        // in step, 2 rows down (the position moved below the picture).
        PageCase{"run-length across rows",
                 "\x1B.\x01\x14\x14\x02\x10\x00\x01\xF0\x0F\xFE\x55"s + "\x1B*\x01\x01\x00\x80"s,
                 {"####........####", ".#.#.#.#.#.#.#.#", "#", "#"}},
        // ESC $ 9: byte column trunc(9 + 7) / 8 = 2.
        PageCase{"start column", "\x1B$\x09\x00\x1B.\x00\x14\x14\x01\x08\x00\xFF"s, {Ink(8, 16)}},
        // 10 dots: rows of 2 bytes; the pad bits are written too (white).
        PageCase{
            "rows of 10 dots", "\x1B.\x00\x14\x14\x02\x0A\x00\xFF\xC0\x80\x40"s, {Ink(10), "#........#"}},
        // The job ends after 3 of 10 rows: those are drawn.
        PageCase{
            "job ends inside the picture", "\x1B.\x00\x14\x14\x0A\x08\x00\x80\x40\x20"s, {"#", ".#", "..#"}},
        PageCase{"run-length cut short", "\x1B.\x01\x14\x14\x03\x08\x00\x01\x80\x40\x85"s, {"#", ".#"}},
        // 600 dots from byte column 70: two bytes of each row fit.
        PageCase{"cut at the right edge",
                 "\x1B$\x30\x02\x1B.\x00\x14\x14\x01\x58\x02"s + Bytes(75, '\xFF'),
                 {Ink(16, 560)}}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(PictureTest, RasterPositionMovesDownByItsRows) {
  Run("\x1B.\x00\x14\x14\x02\x08\x00\xF0\x0F"s);
  EXPECT_EQ(job.posY, 2);
  EXPECT_FLOAT_EQ(job.posYInch, 2.0f / 180);
}

// A picture that reaches the bottom of the page memory prints the band
// and goes on in the next one: nothing is written past row 1151, and no
// row is lost.
TEST_F(PictureTest, RasterRowsPastThePageMemoryGoOnInTheNextBand) {
  // ESC ( V 2300: 2300/360 inch, row 1150.
  Run("\x1B(V\x02\x00\xFC\x08\x1B.\x00\x14\x14\x04\x08\x00\x80\x40\x20\x10"s);
  ASSERT_EQ(printer.bands.size(), 1u);
  EXPECT_EQ(ArtOf({printer.bands[0][1150], printer.bands[0][1151]}), (Art{"#", ".#"}));
  EXPECT_EQ(PageArt(574, 579), (Art{"#", ".#", "..#", "...#", ""}));
}

TEST_F(PictureTest, BitImageAcrossTheBottomOfThePageMemoryMovesUpWhole) {
  // ESC ( V 2296: row 1148; the stripe's 16 rows run to 1163.
  Run("\x1B(V\x02\x00\xF8\x08\x1B*\x01\x01\x00\xFF"s);
  ASSERT_EQ(printer.bands.size(), 1u);
  EXPECT_EQ(PageArt(572, 590),
            (Art{"#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "", ""}));
}

}  // namespace
}  // namespace spooler::testing
