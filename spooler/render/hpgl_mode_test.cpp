// HP-GL/2 jobs: PE and RR rectangles, the PCL raster transfers and each
// compression method decoding a known picture, compared with drawings made
// from the mode's rules.
#include <gtest/gtest.h>

#include <string>

#include "spooler/base/settings.h"
#include "spooler/render/hpgl_mode.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/text_language.h"
#include "spooler/testing/picture_fixture.h"
#include "tools/picture/picture_job.h"

namespace spooler::testing {
namespace {

using namespace std::string_literals;

// A number of PE's 8-bit encoding: base-64 digits from the lowest, 63 + d
// for all but the last, 191 + d for the last.
std::string Encoded(long long value) {
  std::string out;
  while (value >= 64) {
    out.push_back(static_cast<char>(63 + value % 64));
    value /= 64;
  }
  out.push_back(static_cast<char>(191 + value));
  return out;
}
// A relative coordinate: the magnitude doubled, plus 1 when negative.
std::string Relative(int dots) { return Encoded(dots < 0 ? -2ll * dots + 1 : 2ll * dots); }

class HpglTest : public PictureTest {
 protected:
  void RunHpgl(const std::string& body) {
    Begin("\x1B%0B\r\n"s + body);
    runHpgl(job);
  }
};

TEST_F(HpglTest, EncodedPolylineFillsTheRectangleOfItsFirstTwoMoves) {
  // Pen to X = 200, Y = 400 (100, 200 dots); left 100, down 50.
  RunHpgl("PE<=" + Encoded(200) + Encoded(400) + ";PE" + Relative(-100) + Relative(0) + Relative(0) +
          Relative(50) + ";");
  Art expected(200);
  for (int r = 200; r <= 250; ++r) expected.push_back(std::string(101, '#'));
  expected.push_back("");
  EXPECT_EQ(PageArt(0, 252), expected);
  EXPECT_FLOAT_EQ(job.penXInch, 100.0f / 180);
}

TEST_F(HpglTest, PolylinesGoingRightOrUpDrawNothing) {
  RunHpgl("PE<=" + Encoded(200) + Encoded(400) + ";PE" + Relative(10) + Relative(0) + Relative(0) +
          Relative(5) + ";PE" + Relative(-10) + Relative(0) + Relative(0) + Relative(-5) + ";");
  EXPECT_EQ(PageArt(0, 1152), Art(1152));
}

// RR: narrower than 16 dots always black; wider ones black only when the
// source is opaque (ESC * v 1 N) and the rectangle small; in the
// transparent mode only the partial edge bytes are whitened.
TEST_F(HpglTest, RelativeRectanglesInBothTransparencyModes) {
  struct Case {
    const char* what;
    std::string body;
    int blackRows;
    std::string row;
  };
  for (const Case& c : {
           Case{"narrow, transparent", "RR10,20", 20, std::string(10, '#')},
           Case{"narrow, opaque", "\x1B*v1NRR10,20", 20, std::string(10, '#')},
           Case{"wide, opaque", "\x1B*v1NRR20,30", 30, std::string(20, '#')},
           Case{"wide, transparent", "RR20,30", 0, ""},
           Case{"opaque but large", "\x1B*v1NRR200,200", 0, ""},
           Case{"opaque but wider than 299", "\x1B*v1NRR300,2", 0, ""},
           // Pen at 3 dots: 5 bits of the first byte, one whole byte, 7 bits.
           Case{"opaque from dot 3", "PE<=" + Encoded(6) + Encoded(0) + ";\x1B*v1NRR20,2", 2,
                "...####################"},
       }) {
    SCOPED_TRACE(c.what);
    RunHpgl(c.body);
    Art expected(c.blackRows, c.row);
    expected.resize(40);
    EXPECT_EQ(PageArt(0, 40), expected);
    endJob(job);
  }
}

// PCL raster: methods 0, 2 and 3 take 1 = white, as the page holds it.
TEST_F(HpglTest, PackBitsTransferStepsTheRowAndOneMore) {
  RunHpgl("\x1B*b2m3W\x02\x00\xFF\x00"s);
  EXPECT_EQ(PageArt(0, 3), (Art{"########........########", "", ""}));
  EXPECT_EQ(job.drawRow, 2) << "the decoded row and one more";
  EXPECT_EQ(render.nCompressionMethod, 2);
}

TEST_F(HpglTest, EmptyTransferRepeatsTheLastRowOneRowLower) {
  RunHpgl("\x1B*b0m1W\x0F\x1B*b0W"s);
  EXPECT_EQ(PageArt(0, 3), (Art{"####", "####", ""}));
}

// The same 3-row picture sent with every method decodes to the same page.
TEST_F(HpglTest, EveryMethodDecodesTheKnownPicture) {
  const Art picture = {"#.#.####", "", "#.#.####", "#.#.####", "........#"};
  picture::MonoPicture mono;
  mono.width = 9;
  mono.height = static_cast<int>(picture.size());
  mono.bits.assign(2 * picture.size(), 0);
  for (int y = 0; y < mono.height; ++y)
    for (int x = 0; x < static_cast<int>(picture[y].size()); ++x)
      if (picture[y][x] == '#') mono.bits[2 * y + x / 8] |= 0x80 >> (x % 8);
  for (int method : {0, 2, 3, 5}) {
    SCOPED_TRACE(method);
    const std::string job = picture::HpglJob(mono, method);
    Begin(job);
    runHpgl(render.jobContext);
    Art expected = picture;
    expected.resize(8);
    EXPECT_EQ(PageArt(0, 8), expected);
    endJob(render.jobContext);
  }
}

// Random full-width rows (black, sparse, repeated and white rows)
// through every method come back unchanged.
TEST_F(HpglTest, EveryMethodDecodesRandomRows) {
  picture::MonoPicture mono;
  mono.width = 576;
  mono.height = 40;
  mono.bits.assign(72 * 40, 0);

  std::uint32_t random = 99;
  for (int y = 0; y < mono.height; ++y) {
    for (int b = 0; b < 72; ++b) {
      random = random * 1103515245u + 12345u;
      const unsigned v = random >> 16;
      mono.bits[72 * y + b] = y < 3        ? 0xFF
                              : y % 7 == 3 ? 0
                              : y % 5 == 4 ? mono.bits[72 * (y - 1) + b]
                                           : (v % 3 == 0 ? v >> 4 : 0);
    }
  }
  Art expected;
  std::vector<std::vector<std::uint8_t>> rows;
  for (int y = 0; y < mono.height; ++y) {
    std::vector<std::uint8_t> row(mono.bits.begin() + 72 * y, mono.bits.begin() + 72 * (y + 1));
    for (auto& b : row) b = static_cast<std::uint8_t>(~b);
    rows.push_back(row);
  }
  expected = ArtOf(rows);
  expected.resize(44);
  for (int method : {0, 2, 3, 5}) {
    SCOPED_TRACE(method);
    Begin(picture::HpglJob(mono, method));
    runHpgl(render.jobContext);
    EXPECT_EQ(PageArt(0, 44), expected);
    endJob(render.jobContext);
  }
}

// Method 4: rows of W bits toggle the page from the raster position, also
// when it is not on a byte boundary (ESC * p moves it by dots).
TEST_F(HpglTest, OwnMethodCombinesRowsByExclusiveOr) {
  // W = 12 bits, two rows from dot 3; then one row back on the first row,
  // whose bits 4-7 turn dots 7-10 white again.
  RunHpgl("\x1B*p+3x+0Y\x1B*b4m8W\x00\x00\x00\x0C\xFF\xF0\x81\x00"s +
          "\x1B*p+0x-2Y\x1B*b4m6W\x00\x00\x00\x0C\x0F\x00"s);
  EXPECT_EQ(PageArt(0, 3), (Art{"...####....####", "...#......#", ""}));
}

TEST_F(HpglTest, RelativeMovesNeverGoBelowZero) {
  RunHpgl("\x1B*p+90x+36Y\x1B*p-30x-72Y"s);
  EXPECT_FLOAT_EQ(job.posXInch, 60.0f / 180);
  EXPECT_FLOAT_EQ(job.posYInch, 0.0f);
}

// A move of a billion rows would print empty bands for days: a move goes
// at most 32767 rows, and the row drawn there is row 32767 of the job (the
// bands above it printed, the transfer stepped one row on).
TEST_F(HpglTest, AMoveGoesAtMostTheRangeOfAValue) {
  RunHpgl("\x1B*p+0x+"s + std::string(60, '9') + "Y\x1B*b0m1W\x80"s);
  EXPECT_EQ(job.printedRows + job.drawRow, 32767 + 1);
  EXPECT_TRUE(GuardsIntact());
}

// A clock text at offsets 11-30 sets the clock and moves the start of
// reading to offset 31; with a year before 2007 it is ignored and reading
// starts at offset 6, so the RR inside the text is drawn.
TEST_F(HpglTest, ClockPreambleMovesTheStartOfReading) {
  struct Case {
    const char* date;
    bool drawn;
  };
  for (const Case& c : {Case{"01.02.2024 10:20:30", false}, Case{"01.02.2006 10:20:30", true}}) {
    SCOPED_TRACE(c.date);
    std::string text = "\x1B%0B\r\nRR9,2";
    text.resize(11, ' ');
    text += c.date;
    text += ";RR3,1";
    Begin(text);
    runHpgl(job);
    EXPECT_EQ(PageArt(0, 1)[0], c.drawn ? std::string(9, '#') : "###");
    endJob(job);
  }
}

// Transfers whose counts run past the job, past the 512-byte row buffer or
// past the row: what lies in the job is decoded, nothing more is read and
// nothing is written outside the page memory (the guard rows check it).
TEST_F(HpglTest, CountsPastTheJobOrTheRowAreCut) {
  struct Case {
    const char* what;
    std::string body;
  };
  for (const Case& c : {
           Case{"method 0 past the job", "\x1B*b0m9999W\x00\x00"s},
           Case{"method 0 wider than the buffer", "\x1B*b0m600W"s + std::string(600, '\0')},
           Case{"PackBits past the buffer", "\x1B*b2m9000W"s + std::string(40, '\x81') + "\x00"},
           Case{"delta offsets past the row", "\x1B*b3m9W\x1F\xFF\xFF\xFF\x10\x00\xE0\x00\x00"s},
           Case{"method 5 blocks past the job", "\x1B*b5m70000W\x00\xFF\xFF\x00\x02\xFF\x00\x00\x05"s},
           Case{"method 4 rows wider than the page",
                "\x1B*p+570x+0Y\x1B*b4m12W\x00\x00\x00\x40"s + std::string(8, '\xFF')},
           Case{"rectangle past the right edge", "PE<=\xFF\x49\xBF;RR600,40"},
           Case{"rectangle past the bottom", "PE<=\xBF\x7F\x60\xC0;\x1B*v1NRR20,1100"},
           Case{"polyline past both edges",
                "PE<=\xFF\x49\xBF;PE" + Relative(-2000) + Relative(0) + Relative(0) + Relative(5000) + ";"},
       }) {
    SCOPED_TRACE(c.what);
    RunHpgl(c.body);
    EXPECT_TRUE(GuardsIntact());
    endJob(job);
  }
  render.nCompressionMethod = 0;
}

// The compression method outlives the job: a later job's transfers without
// a method use the last one set (here PackBits, whose count is the row's
// length).
TEST_F(HpglTest, CompressionMethodCarriesOverToTheNextJob) {
  RunHpgl("\x1B*b2m1W\x00\x0F"s);
  endJob(job);
  RunHpgl("\x1B*b2W\xFF\x00"s);
  EXPECT_EQ(PageArt(0, 1), (Art{"################"}));
  render.nCompressionMethod = 0;
}

// A job that is only ESC % 0 B goes through the framing: an empty band
// (page length 0), then the logo page and the cut.
TEST_F(HpglTest, BareHpglJobPrintsAnEmptyBand) {
  Settings.logo = 1;
  Begin("\x1B%0B"s);
  printer.Take();
  PrintFramedJob(job, RunJobContent);
  const std::string calls = printer.Take();
  EXPECT_NE(calls.find("Band 0 from 576; Length 0; EndPage"), std::string::npos) << calls;
  EXPECT_NE(calls.find("Cut 1"), std::string::npos) << calls;
}

}  // namespace
}  // namespace spooler::testing
