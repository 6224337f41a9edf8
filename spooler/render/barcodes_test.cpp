// The barcode command drawn into the page memory: where each symbol lands,
// how big its modules are, band breaks, the data that make no symbol, and
// bad input of every kind. That the symbols read back is checked on the
// paper by independent readers (tests/barcodes).
#include "spooler/render/barcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spooler/base/settings.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/testing/text_page_fixture.h"

namespace spooler {
namespace {

using testing::Ink;

// ESC ( B nL nH k m s bl bh c data.
std::string Barcode(int k, const std::string& data, int m = 0, int s = 0) {
  const std::size_t n = 6 + data.size();
  std::string command = "\x1B(B";
  command += static_cast<char>(n & 0xFF);
  command += static_cast<char>((n >> 8) & 0xFF);
  command += static_cast<char>(k);
  command += static_cast<char>(m);
  command += static_cast<char>(s);
  command += std::string(3, '\0');
  return command + data;
}

// Random bytes 1-255: the symbols take the data up to a zero byte.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(1 + random() % 255);
  return s;
}

// The x of the first black dot of a row, -1 when it is white.
int FirstBlack(const std::uint8_t* row) {
  for (int x = 0; x < kPageWidth; ++x)
    if ((row[x / 8] & (0x80 >> (x % 8))) == 0) return x;
  return -1;
}

class BarcodeTest : public testing::TextPageTest {
 protected:
  void Print(const std::string& bytes) { PrintJob(bytes); }
  Ink Paper() const { return testing::InkOfRows(PaperRows(), 0); }

  // The widths of the black runs along one row of the paper.
  std::vector<int> BarWidths(int row) const {
    const auto rows = PaperRows();
    std::vector<int> widths;
    int run = 0;
    for (int x = 0; x <= kPageWidth; ++x) {
      const bool black =
          x < kPageWidth && (rows[static_cast<std::size_t>(row)][x / 8] & (0x80 >> (x % 8))) == 0;
      if (black) {
        ++run;
      } else if (run > 0) {
        widths.push_back(run);
        run = 0;
      }
    }
    return widths;
  }

  std::vector<std::string> BarcodeLog() const {
    std::vector<std::string> lines;
    for (const std::string& entry : LogEntries())
      if (entry.rfind(kBarcodeLogCode, 0) == 0) lines.push_back(entry);
    return lines;
  }
};

// The linear symbols: centred on the line, every bar a whole number of
// modules (3 dots for EAN, 2 for Code 39's narrow and Code 128), posY kept,
// and the next line one barcode height (72 rows) below.
TEST_F(BarcodeTest, LinearSymbolsAreCentredInWholeModules) {
  struct Case {
    int k;
    std::string data;
    int module;
    int modules;  // width of the prepared string in modules
    int before;   // modules of white before the first bar
  } cases[] = {
      {kBarcodeEan13, "590123412345", 3, 11 + 95, 11},  // the leading digit in the quiet zone, the bars
      {kBarcodeEan8, "9638507", 3, 67, 0},
      {kBarcodeCode128, "ABC", 2, 10 + 11 * 5 + 13 + 10, 10},  // quiet zones, start, 3 data, check, stop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    printer.bands.clear();
    Print(Barcode(c.k, c.data) + "\r\nX\r\n");
    const Ink ink = Paper();
    ASSERT_FALSE(ink.Empty());
    EXPECT_EQ(ink.top, 0);
    // Centred: the string's box is centred on dot 288.
    const int width = c.modules * c.module;
    EXPECT_EQ(FirstBlack(PaperRows()[20]), kPageWidth / 2 - width / 2 + c.before * c.module);
    for (int w : BarWidths(20)) EXPECT_EQ(w % c.module, 0) << w;
    // The X of the next line starts 72 rows down, below the barcode's ink.
    const auto rows = PaperRows();
    ASSERT_GT(rows.size(), 72u);
    const Ink next = testing::InkOfRows({rows.begin() + 72, rows.end()}, 72);
    EXPECT_FALSE(next.Empty());
    EXPECT_LT(next.right, 40);
    EXPECT_LE(testing::InkOfRows({rows.begin(), rows.begin() + 72}, 0).bottom, 72);
  }
}

TEST_F(BarcodeTest, Code39WideElementsAreTwoAndAHalfNarrow) {
  Print(Barcode(kBarcodeCode39, "abc") + "\r\n");
  int narrow = 0, wide = 0;
  for (int w : BarWidths(20)) {
    EXPECT_TRUE(w == 2 || w == 5) << w;
    (w == 2 ? narrow : wide) += 1;
  }
  // !ABC! has five characters of five bars; two of each character's three
  // wide elements are bars or one is, by character.
  EXPECT_EQ(narrow + wide, 25);
}

// Data Matrix with m = 2: 10 dots per module; a 10 × 10 symbol is 100 dots
// wide, at byte column (72 − 12) / 2 = 30, and posY moves below it.
TEST_F(BarcodeTest, DataMatrixModulesAreFiveDotsTimesM) {
  for (int m : {0, 1, 2, 3, 4, 5, int{'2'}}) {
    SCOPED_TRACE(m);
    printer.bands.clear();
    Print(Barcode(kBarcodeDataMatrix, "123456", m) + "\r\n");
    const int p = m == '2' ? 10 : (m >= 1 && m <= 4 ? 5 * m : 5);
    const Ink ink = Paper();
    EXPECT_EQ(ink.right - ink.left, 10 * p);
    EXPECT_EQ(ink.bottom - ink.top, 10 * p);
    EXPECT_EQ(ink.top, 0);
    EXPECT_EQ(ink.left, (72 - 10 * p / 8) / 2 * 8);
    // The bottom row is the solid finder edge.
    EXPECT_EQ(BarWidths(ink.bottom - 1), std::vector<int>{10 * p});
  }
}

// PDF417 of "ABC": 1 column, 86 modules, 11 bytes a row, 11 rows. Without
// parameters w = 6 (11 bytes: 10-11 → 6), so each module is 6 dots wide and
// 6 high; the symbol starts one row's height below posY.
TEST_F(BarcodeTest, Pdf417ModulesFollowTheWidthAndHeightFactors) {
  struct Case {
    int m, s;
    int w, v;
  } cases[] = {{0, 0, 6, 1}, {1, 1, 1, 1}, {2, 4, 2, 4}, {'3', '2', 3, 2}, {8, 0, 6, 1}, {7, 5, 6, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "m " << c.m << " s " << c.s);
    printer.bands.clear();
    Print(Barcode(kBarcodePdf417, "ABC", c.m, c.s) + "\r\n");
    const Ink ink = Paper();
    EXPECT_EQ(ink.top, c.v * c.w);
    EXPECT_EQ(ink.bottom - ink.top, 11 * c.v * c.w);
    // The start pattern's first bar is 8 modules wide.
    EXPECT_EQ(BarWidths(ink.top).front(), 8 * c.w);
    EXPECT_EQ(ink.left, (72 - 11 * c.w) / 2 * 8);
  }
}

// A barcode near the bottom of a band goes whole into the next band.
TEST_F(BarcodeTest, SymbolsAtBandBreaksPrintWhole) {
  struct Case {
    const char* name;
    std::string job;
    int height;  // rows of ink of the symbol
  } cases[] = {
      // 17 line feeds of 28 rows: the barcode at row 476 does not fit the
      // band's last 100 rows.
      {"EAN-13 at the bottom", std::string(17, '\n') + Barcode(kBarcodeEan13, "590123412345") + "\n", 72},
      {"Data Matrix at the bottom", std::string(19, '\n') + Barcode(kBarcodeDataMatrix, "123456", 4) + "\n",
       200},
      // 52 × 52 modules, at most 11 dots each on the 576-dot line.
      {"Data Matrix wider than the line at m = 4",
       Barcode(kBarcodeDataMatrix, std::string(300, 'x'), 4) + "\n", 52 * 11},
      // "ABC" with rows 4 × 6 dots high: 11 rows of 24 dots.
      {"PDF417 at the bottom", std::string(17, '\n') + Barcode(kBarcodePdf417, "ABC", 0, 4), 11 * 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printer.bands.clear();
    Print(c.job);
    const auto rows = PaperRows();
    // The symbol's rows on the paper are one run with no white row in it
    // (text lines before it are empty here).
    int first = -1, last = -1, white = 0;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const bool ink = !testing::InkOfRows({rows[static_cast<std::size_t>(r)]}, r).Empty();
      if (ink && first < 0) first = r;
      if (ink) last = r;
      if (!ink && first >= 0) ++white;
    }
    ASSERT_GE(first, 0);
    EXPECT_EQ(last + 1 - first, c.height);
    // EAN has a white row between its bars and digits at most; the 2-D
    // symbols have none.
    if (c.height != 72) {
      EXPECT_EQ(white, static_cast<int>(rows.size()) - 1 - last) << "a gap inside the symbol";
    }
    EXPECT_TRUE(GuardIntact());
  }
}

// Data that make no symbol: nothing drawn, one log line naming the command
// and the reason, and the job goes on with the next line.
TEST_F(BarcodeTest, DataThatMakeNoSymbolAreLoggedAndSkipped) {
  struct Case {
    int k;
    std::string data;
    const char* reason;
  } cases[] = {
      {kBarcodeEan13, "12345", "EAN-13 needs 12 or 13 digits"},
      {kBarcodeEan13, "12345678901X", "with non-digits"},
      {kBarcodeEan8, "123456", "EAN-8 needs 7 or 8 digits"},
      {kBarcodeCode39, "a@b", "Code 39 has no character for byte 0x40"},
      {kBarcodeCode128, "A\xE9", "Code 128 has no symbol for byte 0xE9"},
      {kBarcodeCode128, std::string(40, 'A'), "wider than the 576-dot line"},
      {kBarcodePdf417, RandomBytes(1000, 4), "do not fit a PDF417 symbol"},
      {kBarcodePdf417, std::string(5000, 'A'), "more than the 4048-byte buffer"},
      {kBarcodeDataMatrix, std::string(3200, 'x'), "fit no square Data Matrix symbol"},
      {kBarcodeDataMatrix, std::string(4048, 'x'), "more than the 4048-byte buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    printer.bands.clear();
    const std::size_t before = BarcodeLog().size();
    Print(Barcode(c.k, c.data) + "X\r\n");
    const auto log = BarcodeLog();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_NE(log.back().find("ESC ( B k=" + std::to_string(c.k) + ": "), std::string::npos) << log.back();
    EXPECT_NE(log.back().find(c.reason), std::string::npos) << log.back();
    // Only the X is on the paper, at the top.
    const Ink ink = Paper();
    EXPECT_LT(ink.bottom, 40);
    EXPECT_LT(ink.right, 40);
  }
}

TEST_F(BarcodeTest, EmptyOrMissingDataDrawNothingAndChangeNothing) {
  for (const std::string& bytes :
       {Barcode(kBarcodeEan13, ""), Barcode(kBarcodeDataMatrix, std::string(1, '\0') + "abc", 3),
        std::string("\x1B(B\x0A\x00\x29", 6), Barcode(kBarcodePdf417, "ABC").substr(0, 11)}) {
    printer.bands.clear();
    Print(bytes);
    EXPECT_TRUE(Paper().Empty());
    EXPECT_TRUE(BarcodeLog().empty());
    EXPECT_EQ(job.barcodeParam1, 0);
  }
}

// Other types: twelve or thirteen digits as an EAN-13 string, the rest as a
// Code 128 string, in the default font (text, not bars).
TEST_F(BarcodeTest, OtherTypesPrintTheStringInTheDefaultFont) {
  Print(Barcode(2, "590123412345") + "\r\n");
  const Ink ean = Paper();
  EXPECT_FALSE(ean.Empty());
  printer.bands.clear();
  Print(Barcode(0x30, "ABC") + "\r\n");
  EXPECT_FALSE(Paper().Empty());
  EXPECT_TRUE(BarcodeLog().empty());
}

// Bad input of every kind: no crash, no write past the page memory, no
// hang, and the next job prints.
TEST_F(BarcodeTest, EveryTypeAndLengthIsSafe) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string datas[] = {"", "7", std::string(255, '5'), RandomBytes(4048, 1), RandomBytes(5000, 2),
                               all};
  for (int k = 0; k < 256; ++k) {
    SCOPED_TRACE(k);
    std::string job;
    for (const std::string& data : datas) {
      if ((k == kBarcodeDataMatrix || k == kBarcodePdf417) && data.size() > 4048) continue;  // timed below
      job += Barcode(k, data) + "\r\n";
    }
    Print(job);
    ASSERT_TRUE(GuardIntact());
  }
  for (int k : {kBarcodeDataMatrix, kBarcodePdf417}) Print(Barcode(k, RandomBytes(5000, 3)));
  for (int v = 0; v < 256; ++v) {
    Print(Barcode(kBarcodePdf417, "params", v, v) + Barcode(kBarcodePdf417, "params", 2, v) +
          Barcode(kBarcodeDataMatrix, "params", v, v) + Barcode(kBarcodeEan8, "1234567", v, v));
    ASSERT_TRUE(GuardIntact());
  }
  // A length that runs past the job's end, and nH ignored below type 0x28.
  Print(std::string("\x1B(B\xFF\xFF\x29\x00\x00", 8));
  Print(std::string("\x1B(B\x0D\x7F\x00\x00\x00\x00\x00\x00", 11) + "1234567X");
  printer.bands.clear();
  Print("Next job\r\n");
  EXPECT_FALSE(Paper().Empty());
  EXPECT_TRUE(GuardIntact());
}

// The horizontal position (ESC $, 1/120 inch) shifts a 2-D symbol right by
// trunc(inches × 120 + 7) / 8 bytes; a shift past the edge leaves it at the
// edge. "123456" at m = 1 is 10 × 10 modules of 5 dots, 7 bytes, centred at
// byte 33.
TEST_F(BarcodeTest, HorizontalPositionShiftsTwoDimensionalSymbols) {
  struct Case {
    int position;  // 1/120 inch
    int left;      // byte column
  } cases[] = {{0, 33}, {240, 33 + 30}, {496, 72 - 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    printer.bands.clear();
    std::string move = "\x1B$";
    move += static_cast<char>(c.position & 0xFF);
    move += static_cast<char>(c.position >> 8);
    Print(move + Barcode(kBarcodeDataMatrix, "123456", 1) + "\r\n");
    EXPECT_EQ(Paper().left, c.left * 8);
  }
}

}  // namespace
}  // namespace spooler
