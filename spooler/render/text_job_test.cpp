// Whole jobs through the text language into the page memory: the bands the
// printer is handed, compared with what plain GDI draws for the same lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/font_test_support.h"
#include "spooler/base/settings.h"
#include "spooler/render/job_framing.h"
#include "spooler/testing/text_page_fixture.h"

namespace spooler {
namespace {

using testing::Ink;

class TextJobTest : public testing::TextPageTest {
 protected:
  void Print(const std::string& bytes) { PrintJob(bytes); }

  // The bands put together, as the paper shows them.
  Ink Paper() const { return testing::InkOfRows(PaperRows(), 0); }

  static Ink Expected(const std::vector<Draw>& draws, int height) {
    ce::testing::MonoPage paper(576, height);
    for (const Draw& d : draws) ce::testing::DrawPiece(paper, d.font, d.text, d.x, d.y);
    std::vector<const std::uint8_t*> rows;
    for (int r = 0; r < height; ++r) rows.push_back(paper.Bits() + std::size_t(r) * paper.Pitch());
    return testing::InkOfRows(rows, 0);
  }

  static ce::LOGFONTW Courier(int height = 36, int weight = 0) {
    return ce::testing::Logical(u"My Courier New", height, weight);
  }
};

void ExpectSame(const Ink& got, const Ink& want) {
  EXPECT_FALSE(want.Empty());
  EXPECT_EQ(got.dots, want.dots);
  EXPECT_EQ(got.hash, want.hash);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.bottom, want.bottom);
}

TEST_F(TextJobTest, PlainTextJobPrintsItsLines28RowsApart) {
  Print("Hello\r\nWorld\r\n\n");
  ASSERT_GE(printer.bands.size(), 1u);
  EXPECT_EQ(printer.bands[0].size(), 3u * 28);
  ExpectSame(Paper(), Expected({{Courier(), u"Hello", 0, 0}, {Courier(), u"World", 0, 28}}, 84));
}

// The same receipt in Windows-1251 without escape sequences and in code
// page 866 after one (ESC @ changes nothing else) prints the same paper.
TEST_F(TextJobTest, RussianReceiptReadsAlikeInWindows1251AndCodePage866) {
  const std::u16string lines[] = {u"Чек № 17", u"Хлеб белый   45,00", u"ИТОГО        45,00"};
  const std::string cp1251 =
      "\xD7\xE5\xEA \xB9 17\n\xD5\xEB\xE5\xE1 \xE1\xE5\xEB\xFB\xE9   45,00\n"
      "\xC8\xD2\xCE\xC3\xCE        45,00\n\n";
  const std::string cp866 =
      "\x1b@\x97\xA5\xAA \xFC 17\n\x95\xAB\xA5\xA1 \xA1\xA5\xAB\xEB\xA9   45,00\n"
      "\x88\x92\x8E\x83\x8E        45,00\n\n";
  std::vector<Draw> draws;
  for (int k = 0; k < 3; ++k) draws.push_back({Courier(), lines[k], 0, 28 * k});
  const Ink want = Expected(draws, 4 * 28);

  Print(cp1251);
  ExpectSame(Paper(), want);
  printer.bands.clear();
  Print(cp866);
  ExpectSame(Paper(), want);
}

TEST_F(TextJobTest, StyleCommandsSplitAJustifiedLineIntoPiecesCentredTogether) {
  // ESC ( A 3, then A, ESC E, B and LF: two pieces, centred as one line.
  Print(
      "\x1b(A3"
      "A\x1b"
      "EB\n\n");
  const int a = Width(Courier(), u"A");
  const int b = Width(Courier(36, 700), u"B");
  const int x = (576 - a - b) / 2;
  ExpectSame(Paper(), Expected({{Courier(), u"A", x, 0}, {Courier(36, 700), u"B", x + a, 0}}, 56));
}

TEST_F(TextJobTest, AttributesOfTheLanguageReachTheFont) {
  // Double height (ESC w 1) on a line, then ESC g (15 dots) for the next.
  Print("\x1bw1Tall\n\x1bw0\x1bgsmall\n\n");
  // 44-dot cell: 35 rows; then a 15-dot cell: 12 rows.
  const Ink want = Expected({{Courier(44), u"Tall", 0, 0}, {Courier(15), u"small", 0, 35}}, 35 + 12 + 12);
  ExpectSame(Paper(), want);
}

// Thirty lines with line feeds: the job is printed in two bands; put
// together they are the lines on one strip, the second band starting one
// row lower than an unbroken strip would (the row the band break adds).
TEST_F(TextJobTest, BandBreaksInTheMiddleOfAJob) {
  std::string job;
  std::vector<Draw> draws;
  for (int line = 0; line < 30; ++line) {
    const std::string text = "Line " + std::to_string(line) + " gjpqy";
    job += text + "\r\n";
    draws.push_back({Courier(), std::u16string(text.begin(), text.end()), 0,
                     line < 20 ? 28 * line : 561 + 28 * (line - 20)});
  }
  job += "\n";
  Print(job);
  ASSERT_EQ(printer.bands.size(), 2u);
  EXPECT_EQ(printer.bands[0].size(), 561u);
  EXPECT_EQ(printer.bands[1].size(), 11u * 28);
  ExpectSame(Paper(), Expected(draws, 561 + 11 * 28));
}

// The last line of a band that no band break carries on (the end of the
// job, a form feed) is printed with its whole cell: its descenders reach 8
// rows below the next line's top. A band break still prints every row once.
TEST_F(TextJobTest, LastLineOfABandKeepsItsDescenders) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::size_t> bands;
    std::vector<Draw> draws;
  };
  const auto Underlined = [] {
    ce::LOGFONTW font = Courier();
    font.lfUnderline = 1;
    return font;
  };
  std::string broken;
  std::vector<Draw> brokenDraws;
  for (int line = 0; line <= 20; ++line) {
    const std::string text = "Line " + std::to_string(line) + " gjpqy";
    broken += text + "\r\n";
    brokenDraws.push_back(
        {Courier(), std::u16string(text.begin(), text.end()), 0, line < 20 ? 28 * line : 561});
  }
  const Case cases[] = {
      {"one line feed at the end", "Thank you! gjpqy\r\n", {36}, {{Courier(), u"Thank you! gjpqy", 0, 0}}},
      {"no line end at all", "Thank you! gjpqy", {36}, {{Courier(), u"Thank you! gjpqy", 0, 0}}},
      {"underlined last line", "\x1b-1Total\r\n", {36}, {{Underlined(), u"Total", 0, 0}}},
      {"form feed after the line",
       "Thank you! gjpqy\r\n\x0c",
       {36},
       {{Courier(), u"Thank you! gjpqy", 0, 0}}},
      {"form feed, then the next page",
       "gjpqy\r\n\x0cgjpqy\r\n",
       {36, 36},
       {{Courier(), u"gjpqy", 0, 0}, {Courier(), u"gjpqy", 0, 36}}},
      {"a band break, then one line feed", broken, {561, 36}, brokenDraws},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printer.bands.clear();
    Print(c.bytes);
    std::vector<std::size_t> bands;
    for (const auto& band : printer.bands) bands.push_back(band.size());
    EXPECT_EQ(bands, c.bands);
    std::size_t height = 0;
    for (std::size_t rows : c.bands) height += rows;
    ExpectSame(Paper(), Expected(c.draws, static_cast<int>(height)));
  }
}

TEST_F(TextJobTest, TextBeforeAFormFeedLandsOnTheNextBandWithTheTextAfterIt) {
  Print("First\x0cSecond\n\n");
  ASSERT_EQ(printer.bands.size(), 2u);
  EXPECT_EQ(printer.bands[0].size(), 0u);
  const int first = Width(Courier(), u"First");
  ExpectSame(Paper(), Expected({{Courier(), u"First", 0, 0}, {Courier(), u"Second", first, 0}}, 56));
}

}  // namespace
}  // namespace spooler
