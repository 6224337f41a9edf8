/*
 * Sends text through the spooler's layout code and compares the ink on the page with reference ink
 * drawn directly from an expected font, string and position. A test calls Begin, sets job
 * attributes or the position by hand, passes bytes to Text and then reads PageInk, the job's
 * fields or the printer's recorded calls. Text with true as its second argument ends the line;
 * pieces of a justified line wait in job.lineItems until then. The line is 576 dots wide, and line
 * heights are kept in inches. Tests that loop over cases end each job before the next Begin.
 */
#include "spooler/render/text_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/gdi/font_test_support.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_face.h"
#include "spooler/testing/text_page_fixture.h"

namespace spooler {
namespace {

using testing::Ink;

// Builds the logical font that a case expects GDI to be asked for. The underline and strike-out
// flags are written as exactly 1 or 0 over what Logical fills in, so a caller names only what
// differs from a plain upright font.
ce::LOGFONTW Font(const char16_t* face, int height, int weight = 0, bool italic = false,
                  bool underline = false, bool strikeOut = false) {
  ce::LOGFONTW font = ce::testing::Logical(face, height, weight, italic);
  font.lfUnderline = underline ? 1 : 0;
  font.lfStrikeOut = strikeOut ? 1 : 0;
  return font;
}

const char16_t* const kCourier = u"My Courier New";

// The expected ink must not be empty, because two blank pages would otherwise pass as equal. The
// dot count and the four edges are compared besides the hash, so that a failure shows whether the
// ink moved, was cut off or only changed its shape.
void ExpectSameInk(const Ink& drawn, const Ink& expected, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_FALSE(expected.Empty());
  EXPECT_EQ(drawn.dots, expected.dots);
  EXPECT_EQ(drawn.left, expected.left);
  EXPECT_EQ(drawn.top, expected.top);
  EXPECT_EQ(drawn.right, expected.right);
  EXPECT_EQ(drawn.bottom, expected.bottom);
  EXPECT_EQ(drawn.hash, expected.hash);
}

class TextLayoutTest : public testing::TextPageTest {};

// One piece of text, drawn at once: the font its attributes choose, where
// it lands, how far the position moves and the line height it leaves.
TEST_F(TextLayoutTest, PieceIsDrawnInTheFontItsAttributesChoose) {
  // The attributes function runs after Begin and before Text, so it changes a fresh job. The font
  // serves twice: it draws the reference ink, and its metrics give the expected advance and line
  // height, so it has to be complete and not just the right face.
  struct Case {
    const char* quirk;
    std::function<void(JobContext&)> attributes;
    const char* bytes;
    ce::LOGFONTW font;  // what GDI must be asked for
    const char16_t* drawn;
    bool proportionalAfter;  // the advance is the average width, else 47/36 of it
  };
  // Condensed and double height are offsets from the 36-dot cell: 36 − 12 = 24 and 36 + 8 = 44.
  // Weight 700 comes from bold or from double width, and condensed takes it back only from bold,
  // which is why one condensed case expects weight 0 and the other 700.
  const Case cases[] = {
      {"plain text is My Courier New 36, which switches proportional advances on", [](JobContext&) {},
       "Hello", Font(kCourier, 36), u"Hello", true},
      {"bold is weight 700", [](JobContext& j) { j.attributes.bold = 1; }, "Bold", Font(kCourier, 36, 700),
       u"Bold", true},
      {"condensed is 12 dots lower and cancels bold",
       [](JobContext& j) { j.attributes.bold = 1, j.attributes.condensed = 1; }, "Small", Font(kCourier, 24),
       u"Small", true},
      {"double width is drawn bold, not wider", [](JobContext& j) { j.attributes.doubleWidth = 1; }, "Wide",
       Font(kCourier, 36, 700), u"Wide", true},
      {"double width stays bold when condensed",
       [](JobContext& j) { j.attributes.doubleWidth = 1, j.attributes.condensed = 1; }, "Wc",
       Font(kCourier, 24, 700), u"Wc", true},
      {"double height adds 8 dots", [](JobContext& j) { j.attributes.doubleHeight = 1; }, "Tall",
       Font(kCourier, 44), u"Tall", true},
      {"12 cpi is a 32-dot cell", [](JobContext& j) { j.attributes.pitch = 12; }, "Twelve",
       Font(kCourier, 32), u"Twelve", true},
      {"15 cpi (ESC g) is taken as the height itself", [](JobContext& j) { j.attributes.pitch = 15; },
       "Fifteen", Font(kCourier, 15), u"Fifteen", true},
      {"17 and 20 cpi keep the 36-dot cell", [](JobContext& j) { j.attributes.pitch = 20; }, "Twenty",
       Font(kCourier, 36), u"Twenty", true},
      {"a custom size (ESC X 40) is the height",
       [](JobContext& j) { j.attributes.pitch = 40, j.attributes.customPitch = 1; }, "Forty",
       Font(kCourier, 40), u"Forty", true},
      {"italic, underline and double strike are the font's flags; double strike strikes out",
       [](JobContext& j) {
         j.attributes.italic = 1, j.attributes.underline = 1, j.attributes.doubleStrike = 1;
       },
       "Flags", Font(kCourier, 36, 0, true, true, true), u"Flags", true},
      {"ESC t 1 before any My Courier New text: Tahoma at 47/36 of its average width",
       [](JobContext& j) { j.attributes.typefaceOverride = 1; }, "Tahoma", Font(u"Tahoma", 36), u"Tahoma",
       false},
      {"ESC t 6 is Impact", [](JobContext& j) { j.attributes.typefaceOverride = 6; }, "Impact",
       Font(u"Impact", 36), u"Impact", false},
      {"any other typeface is Times New Roman", [](JobContext& j) { j.attributes.typefaceOverride = 3; },
       "Roman", Font(u"Times New Roman", 36), u"Roman", false},
      {"proportional spacing on (ESC p 1) takes the average width for Tahoma",
       [](JobContext& j) { j.attributes.typefaceOverride = 1, j.attributes.proportional = 1; }, "Tahoma",
       Font(u"Tahoma", 36), u"Tahoma", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quirk);
    Begin();
    // The piece starts away from the corner, so that a start position that is ignored or reset
    // shows both in the ink and in the final posX.
    job.posX = 12;
    job.posY = 100;
    c.attributes(job);
    Text(c.bytes);

    ExpectSameInk(PageInk(), ReferenceInk({{c.font, c.drawn, 12, 100}}), c.quirk);
    const ce::TEXTMETRICW metrics = Metrics(c.font);
    // The multiplication comes first and the division truncates: an average width of 18 would give
    // 846 / 36 = 23 dots. Dividing first would lose the fraction and give 18 again.
    const int advance = c.proportionalAfter ? metrics.tmAveCharWidth : metrics.tmAveCharWidth * 47 / 36;
    // The position moves by a fixed advance for each byte, not by the measured width of the drawn
    // string.
    EXPECT_EQ(job.posX, 12 + int(std::string(c.bytes).size()) * advance);
    EXPECT_EQ(job.posY, 100);
    EXPECT_FLOAT_EQ(job.lineHeight, float(metrics.tmHeight + metrics.tmExternalLeading) / 576.0f);
    // My Courier New sets this attribute itself, so it reads 1 even in cases that never set it.
    // The other faces leave it as the case had it.
    EXPECT_EQ(job.attributes.proportional, c.proportionalAfter ? 1 : 0);
    // With no override in force, the job records typeface 2 for My Courier New.
    EXPECT_EQ(job.typeface, job.attributes.typefaceOverride != 0 ? job.attributes.typefaceOverride : 2);
    EXPECT_EQ(render.pendingTextCount, 0);
    endJob(job);
  }
}

// The attribute that My Courier New switches on belongs to the job and outlasts the change of
// face. Tahoma therefore advances by its plain average width here, while in a job that starts with
// Tahoma it advances by 47/36 of that.
TEST_F(TextLayoutTest, MyCourierNewLeavesProportionalOnForLaterFaces) {
  Begin();
  Text("ab");
  EXPECT_EQ(job.posX, 2 * 19);  // 19 dots a character: 30 characters a line
  job.attributes.typefaceOverride = 1;
  Text("cd");
  const int tahoma = Metrics(Font(u"Tahoma", 36)).tmAveCharWidth;
  EXPECT_EQ(job.posX, 2 * 19 + 2 * tahoma);
  EXPECT_EQ(job.attributes.proportional, 1);
  EXPECT_EQ(job.typeface, 1);
}

TEST_F(TextLayoutTest, LineHeightFollowsTheLastFontAndRowsCountAt384PerInch) {
  struct Case {
    const char* quirk;
    std::function<void(JobContext&)> attributes;
    int rowsAfterLineFeed;
  };
  // The other rows work out the same way, with the fraction cut: 44 / 576 × 1.2 × 384 = 35.2 gives
  // 35, and 24 / 576 × 1.2 × 384 = 19.2 gives 19. Set spacing has no factor of 1.2 and is added
  // instead: (1/16 + 1/6) × 384 = 24 + 64 = 88.
  const Case cases[] = {
      // A 36-dot cell is 1/16 inch at 576 per inch; 1.2 × 1/16 inch is 28.8 rows.
      {"automatic spacing: 1.2 × the height", [](JobContext&) {}, 28},
      {"double height: 44-dot cell", [](JobContext& j) { j.attributes.doubleHeight = 1; }, 35},
      {"condensed: 24-dot cell", [](JobContext& j) { j.attributes.condensed = 1; }, 19},
      {"set spacing (ESC 2, 1/6 inch) comes on top of the height",
       [](JobContext& j) { j.lineSpacing = 1.0f / 6; }, 88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quirk);
    Begin();
    c.attributes(job);
    Text("Line");
    LineFeed();
    EXPECT_EQ(job.posY, c.rowsAfterLineFeed);
    // The line feed also returns the position to the left edge, with no separate carriage return.
    EXPECT_EQ(job.posX, 0);
    endJob(job);
  }
}

// Covers a line whose only piece arrives together with the line's end, so nothing has been
// buffered before it. Justify is 1 for left, 2 for right, 3 for centred and 4 for full.
TEST_F(TextLayoutTest, LineOfOnePieceIsAlignedByItself) {
  const ce::LOGFONTW courier = Font(kCourier, 36);
  const int total = Width(courier, u"Total");
  struct Case {
    const char* quirk;
    int justify;
    bool underline;
    const char* bytes;
    const char16_t* drawn;
    int x;
  };
  // The byte \x01 at the end of the second right-aligned case is cut together with the blanks
  // before it. In the full case the 5 extra spaces go to 4 gaps: one each, then one more for the
  // first, which makes gaps of 3, 2, 2 and 2 spaces. The line is then 30 characters or 570 dots,
  // still within 576.
  const Case cases[] = {
      {"right: the word ends at dot 575", 2, false, "Total", u"Total", 576 - total},
      {"centred", 3, false, "Total", u"Total", (576 - total) / 2},
      {"left: trailing blanks are cut (the underline shows it)", 1, true, "Total   ", u"Total", 0},
      {"right: trailing blanks do not push the word left", 2, false, "Total  \x01", u"Total", 576 - total},
      {"a line that starts with a blank keeps its trailing blanks", 1, true, " Total  ", u" Total  ", 0},
      {"full: a line narrower than 432 dots is left as it is", 4, false, "Total 12,50", u"Total 12,50", 0},
      // 25 characters are 475 dots: (576 − 475) / 19 = 5 more spaces, one
      // per space from the left, the first space getting the fifth.
      {"full: a line wider than 432 dots gets more spaces", 4, false, "aaaa bbbb cccc dddd eeeee",
       u"aaaa   bbbb  cccc  dddd  eeeee", 0},
      {"full: a line without spaces is left as it is", 4, false, "aaaaaaaaaaaaaaaaaaaaaaaaa",
       u"aaaaaaaaaaaaaaaaaaaaaaaaa", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quirk);
    Begin();
    job.justify = static_cast<std::int16_t>(c.justify);
    job.attributes.underline = c.underline ? 1 : 0;
    job.posY = 50;
    Text(c.bytes, true);
    ce::LOGFONTW font = courier;
    // The reference font takes over the underline, because that is what makes trailing blanks
    // visible: a blank that was not cut would leave underline dots to the right of the word.
    font.lfUnderline = job.attributes.underline;
    const Ink drawn = PageInk();
    ExpectSameInk(drawn, ReferenceInk({{font, c.drawn, c.x, 50}}), c.quirk);
    EXPECT_LE(drawn.right, 576);
    // The position moves by the bytes given, from where the piece was put.
    EXPECT_EQ(job.posX, c.x + int(std::string(c.bytes).size()) * 19);
    endJob(job);
  }
}

// A style change in the middle of a line splits it into pieces, and the alignment has to use the
// width of all of them. If b were 95 dots, a is 4 × 19 = 76 and room is 405; centred, the pieces
// would start at 202 and 278. In the full case the first stays at 0 and the second moves by 202,
// also to 278.
TEST_F(TextLayoutTest, PiecesOfAJustifiedLineAreLaidOutTogether) {
  const ce::LOGFONTW regular = Font(kCourier, 36);
  const ce::LOGFONTW bold = Font(kCourier, 36, 700);
  const int a = Width(regular, u"Sum:");
  const int b = Width(bold, u"12,50");
  const int room = 576 - a - b;
  struct Case {
    const char* quirk;
    int justify;
    int startX;
    int xA, xB;
  };
  // In the last case the start of 38 is added after aligning, so the line ends at 576 + 38 = 614,
  // which is 38 dots past the right edge.
  const Case cases[] = {
      {"centred together as one line", 3, 0, room / 2, room / 2 + a},
      {"right together", 2, 0, room, room + a},
      {"full: item k moves by k × (room / items); the last stops a gap short", 4, 0, 0, a + room / 2},
      {"left", 1, 0, 0, a},
      {"a line that does not start at 0 is pushed beyond the alignment", 2, 38, 38 + room, 38 + room + a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quirk);
    Begin();
    job.justify = static_cast<std::int16_t>(c.justify);
    job.posX = c.startX;
    job.posY = 200;
    Text("Sum:");  // a style command draws the pending text first
    // The piece is held in lineItems with its own font, so the change to bold below affects only
    // the next one.
    EXPECT_EQ(job.lineItemCount, 1);
    EXPECT_TRUE(PageInk().Empty()) << "a piece of a justified line waits for the line's end";
    job.attributes.bold = 1;
    Text("12,50", true);
    // Ending the line resets the count but leaves the entries in place, and the checks on
    // lineItems below read them after the line has been drawn.
    EXPECT_EQ(job.lineItemCount, 0);
    ExpectSameInk(PageInk(), ReferenceInk({{regular, u"Sum:", c.xA, 200}, {bold, u"12,50", c.xB, 200}}),
                  c.quirk);
    EXPECT_EQ(job.lineItems[0].itemWidth, a);
    EXPECT_EQ(job.lineItems[1].startX, c.xB);
    EXPECT_EQ(job.lineItems[1].endX, c.xB + b);
    EXPECT_FLOAT_EQ(job.lineHeight, 36.0f / 576);
    endJob(job);
  }
}

// An empty Text with the line end still draws what is buffered. The piece keeps the 44-dot font it
// was collected with, although double height is off by then, and the line height follows that font
// and not the current attributes.
TEST_F(TextLayoutTest, LineEndWithoutNewTextDrawsTheBufferedPieces) {
  Begin();
  job.justify = 3;
  job.attributes.doubleHeight = 1;
  Text("Big");
  job.attributes.doubleHeight = 0;
  Text("", true);
  const ce::LOGFONTW tall = Font(kCourier, 44);
  const int width = Width(tall, u"Big");
  ExpectSameInk(PageInk(), ReferenceInk({{tall, u"Big", (576 - width) / 2, 0}}), "one buffered piece");
  EXPECT_FLOAT_EQ(job.lineHeight, 44.0f / 576);
}

TEST_F(TextLayoutTest, JustifiedLineKeepsAtMost31PiecesOf127Characters) {
  Begin();
  job.justify = 1;
  job.attributes.condensed = 1;  // 24-dot cell
  const std::string longPiece(300, 'x');
  Text(longPiece);
  EXPECT_EQ(job.lineItems[0].itemLength, 127);
  // The cut text is still terminated: 127 characters fill indexes 0 to 126, and the zero stands at
  // 127.
  EXPECT_EQ(job.lineItems[0].itemText[127], 0);
  // Sends 39 more pieces. 30 of them fill the line up to 31, and the other 9 are dropped without
  // ending the line or drawing it early.
  for (int k = 1; k < 40; ++k) Text("y");
  EXPECT_EQ(job.lineItemCount, 31);
  const int posYBefore = job.posY;
  Text("", true);
  EXPECT_EQ(job.lineItemCount, 0);
  // Ending a line draws it but does not move down; only a line feed changes the row.
  EXPECT_EQ(job.posY, posYBefore);
  const Ink ink = PageInk();
  EXPECT_LE(ink.right, 576);
  // The long piece is far wider than the line, so this also shows that it is clipped at the right
  // edge and not continued on a second row.
  EXPECT_LE(ink.bottom, 24);
  // The 30 single pieces start past the end of the cut long piece.
  EXPECT_EQ(job.lineItems[1].startX, job.lineItems[0].itemWidth);
}

TEST_F(TextLayoutTest, PiecesCollectedBeforeJustificationWasSwitchedOffStayOnTheirLine) {
  Begin();
  job.justify = 2;
  Text("Right");
  job.justify = 0;  // ESC ( A 0 draws nothing first
  // The alignment in force when the line ends decides the place. Justify is 0 by now, so the word
  // is drawn from the line's start at 0 and not at the right edge, but it is not lost or carried
  // to the next line.
  Text("", true);
  const ce::LOGFONTW courier = Font(kCourier, 36);
  ExpectSameInk(PageInk(), ReferenceInk({{courier, u"Right", 0, 0}}), "drawn at the end of their own line");
  EXPECT_EQ(job.lineItemCount, 0);
}

TEST_F(TextLayoutTest, CyrillicBytesAreReadAsTheJobsCodePage) {
  // "Привет" in Windows-1251 and in code page 866, and the box-drawing and
  // numero bytes that only code page 866 reads.
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::string cp866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
  struct Case {
    const char* quirk;
    int escSeen, charset, menu;
    std::string bytes;
    const char16_t* drawn;
  };
  // Code page 866 applies only when an escape sequence was seen, the national set is not 0 and the
  // printout is not the menu's own. The last case shows a mixed table: standard code page 866 has
  // Ё at 0xF0 and √ at 0xFB, but here these bytes give the Windows-1251 letters р and ы.
  const Case cases[] = {
      {"a job without escape sequences is Windows-1251", 0, 1, 0, cp1251, u"Привет"},
      {"after an escape sequence the national set reads code page 866", 1, 1, 0, cp866, u"Привет"},
      {"ESC R 0 keeps Windows-1251", 1, 0, 0, cp1251, u"Привет"},
      {"any other national set is code page 866 too", 1, 7, 0, cp866, u"Привет"},
      {"the menu's own printouts stay Windows-1251", 1, 1, 1, cp1251, u"Привет"},
      {"code page 866 box drawing and the numero sign; 0xF0–0xFB stay Windows-1251", 1, 1, 0,
       "\xB0\xC4\xDB\xFC\xF0\xFB", u"░─█№ры"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quirk);
    Begin();
    job.attributes.escSeen = static_cast<std::uint8_t>(c.escSeen);
    job.attributes.charset = c.charset;
    render.menuPrintout = c.menu;
    Text(c.bytes, true);
    ExpectSameInk(PageInk(), ReferenceInk({{Font(kCourier, 36), c.drawn, 0, 0}}), c.quirk);
    endJob(job);
    // The flag belongs to the render state and not to the job, so it is cleared by hand to keep it
    // from outlasting the case.
    render.menuPrintout = 0;
  }
}

// The character set changes while the first piece is still buffered. Converting the whole line
// with the set in force at its end would garble that piece. The second piece starts at 3 × 19 =
// 57, so the blank that ends the first one counts towards its width.
TEST_F(TextLayoutTest, PiecesOfALineAreConvertedWithTheirOwnCharacterSet) {
  Begin();
  job.justify = 1;
  job.attributes.escSeen = 1;
  job.attributes.charset = 0;
  Text("\xC4\xE0 ");  // "Да " in Windows-1251
  job.attributes.charset = 1;
  Text("\xA4\xA0", true);  // "да" in code page 866
  const ce::LOGFONTW courier = Font(kCourier, 36);
  ExpectSameInk(PageInk(), ReferenceInk({{courier, u"Да ", 0, 0}, {courier, u"да", 3 * 19, 0}}),
                "two code pages");
}

// The band is printed before a line that would not fit it; the line goes to
// the top of the next band.
TEST_F(TextLayoutTest, LineThatWouldNotFitTheBandStartsTheNextBand) {
  const ce::LOGFONTW courier = Font(kCourier, 36);
  struct Case {
    const char* quirk;
    int posY;
    int justify;
    const char* calls;  // printed before the line is drawn
    int lineRow;        // where the line is drawn
  };
  // A break adds one row before the band is taken off. From row 1300 the first leaves 1301 − 576 =
  // 725 and the second 726 − 576 = 150, where the line lands. The number after "from" is 576 minus
  // the band's rows: 576 − 561 = 15, 576 − 726 = −150. At row 540 the cell ends exactly at 540 +
  // 36 = 576 and still fits.
  const Case cases[] = {
      {"fits: 540 + 28 rows stay in the band, and so does the 36-dot cell", 540, 0, "", 540},
      {"row 560 with a 36-dot font: the band is printed with 561 rows", 560, 0,
       "Band 561 from 15; Length 561; EndPage; StartPage", 0},
      // 547 + 28 < 576, but the 36-dot cell would reach row 582: its
      // descenders would fall into the overflow, which the next band clears.
      {"a cell crossing the bottom of the band breaks it too", 547, 0,
       "Band 548 from 28; Length 548; EndPage; StartPage", 0},
      {"a justified line of pieces breaks the band as well", 560, 3,
       "Band 561 from 15; Length 561; EndPage; StartPage", 0},
      {"far below the band (a long run of line feeds): every full band is printed, the line lands in the "
       "band",
       1300, 0,
       "Band 1152 from -576; Length 576; EndPage; StartPage; Band 726 from -150; Length 576; EndPage; "
       "StartPage",
       150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quirk);
    Begin();
    job.justify = static_cast<std::int16_t>(c.justify);
    job.posY = c.posY;
    job.posX = 19;
    if (c.justify != 0) Text("Go");  // buffered: a piece of the line
    Text(c.justify != 0 ? "ods" : "Goods", true);
    EXPECT_EQ(printer.Take(), c.calls);
    EXPECT_EQ(job.posY, c.lineRow);
    // The start position of 19 is added to the centred place, just as for other lines of pieces
    // that do not start at 0.
    const int x = c.justify == 3 ? (576 - Width(courier, u"Goods")) / 2 + 19 : 19;
    const Ink drawn = PageInk();
    if (c.justify == 3) {
      ExpectSameInk(drawn,
                    ReferenceInk({{courier, u"Go", x, c.lineRow}, {courier, u"ods", x + 2 * 19, c.lineRow}}),
                    c.quirk);
    } else {
      ExpectSameInk(drawn, ReferenceInk({{courier, u"Goods", 19, c.lineRow}}), c.quirk);
    }
    endJob(job);
  }
}

// Without the limit, row 10,000,000 would feed about 17,361 bands of 576 rows. What is left of the
// distance after the sixteenth is dropped, so the line starts at row 0 and not at a remainder.
TEST_F(TextLayoutTest, LineFarBelowTheBandFeedsAtMostSixteenBlankBands) {
  // A job of thousands of line feeds: the paper they ask for is fed up to
  // sixteen bands; the line then starts at the top of the next band.
  Begin();
  job.posY = 10000000;
  Text("Far", true);
  EXPECT_EQ(printer.bands.size(), 16u);
  EXPECT_EQ(job.posY, 0);
  ExpectSameInk(PageInk(), ReferenceInk({{Font(kCourier, 36), u"Far", 0, 0}}), "at the top");
}

// Thirty lines of text with line feeds, as a receipt: the bands follow one
// another and, put together, are the lines drawn on one long strip of paper
// with the second band starting one row below the last line feed (the row
// the band break adds). The descenders of the last line of the first band
// reach below that band's end; they open the second band.
TEST_F(TextLayoutTest, BandBreakInTheMiddleOfAJobLosesNoInk) {
  const ce::LOGFONTW courier = Font(kCourier, 36);
  Begin();
  for (int line = 0; line < 30; ++line) {
    Text("gjpq Ayg " + std::to_string(line));
    LineFeed();
  }
  LineFeed();  // the last line's cell reaches 8 rows past its line feed
  flushBand(job, 0);
  // Stops the test here on a wrong count, since both bands are indexed below.
  ASSERT_EQ(printer.bands.size(), 2u);
  // 20 lines of 28 rows fit the first band: the 21st (at row 560) would
  // cross its end.
  EXPECT_EQ(printer.bands[0].size(), 561u);
  // The ten lines left over and the extra line feed make 11 steps of 28 rows, 308 in all.
  EXPECT_EQ(printer.bands[1].size(), 11u * 28);

  std::vector<testing::TextPageTest::Draw> lines;
  for (int line = 0; line < 30; ++line) {
    const std::string text = "gjpq Ayg " + std::to_string(line);
    lines.push_back({courier, std::u16string(text.begin(), text.end()), 0,
                     line < 20 ? 28 * line : 561 + 28 * (line - 20)});
  }
  ce::testing::MonoPage paper(576, 561 + 11 * 28);
  for (const auto& line : lines) ce::testing::DrawPiece(paper, line.font, line.text, line.x, line.y);
  std::vector<const std::uint8_t*> expected, printed;
  // Both sides are reduced to lists of row pointers, so that one bitmap with its own pitch and the
  // separately stored rows of two bands can be measured by the same function.
  for (int r = 0; r < paper.Height(); ++r) expected.push_back(paper.Bits() + std::size_t(r) * paper.Pitch());
  for (const auto& band : printer.bands)
    for (const auto& row : band) printed.push_back(row.data());
  const Ink want = testing::InkOfRows(expected, 0);
  const Ink got = testing::InkOfRows(printed, 0);
  ExpectSameInk(got, want, "the strip of paper");
  EXPECT_EQ(job.printedRows, 561 + 11 * 28);
}

// With nothing pending and nothing buffered, flushText must be a no-op whether or not it ends the
// line. The line height stays 0, so no font was chosen on the way.
TEST_F(TextLayoutTest, NothingHappensWithoutPendingTextUntilALineEnds) {
  Begin();
  render.pendingTextCount = 0;
  flushText(job, 0);
  flushText(job, 1);
  EXPECT_TRUE(PageInk().Empty());
  EXPECT_FLOAT_EQ(job.lineHeight, 0);
  EXPECT_EQ(printer.Take(), "");
}

TEST_F(TextLayoutTest, TextAfterAFormFeedOpensTheNextPage) {
  Begin();
  flushBand(job, 0);
  render.formFeedLast = 1;
  // Discards the calls recorded so far, so that the check at the end sees only what the text
  // itself causes.
  printer.Take();
  // The page has to be closed at this point, or the StartPage expected below would prove nothing.
  ASSERT_EQ(job.pageOpen, 0);
  Text("After", true);
  EXPECT_EQ(job.pageOpen, 1);
  EXPECT_EQ(render.formFeedLast, 0);
  EXPECT_EQ(printer.Take(), "StartPage");
}

TEST_F(TextLayoutTest, LongLineRunsOffTheRightEdgeOnly) {
  Begin();
  job.posY = 300;
  const std::string line(300, 'W');
  Text(line, true);
  const Ink ink = PageInk();
  // A single W at the same place gives the true top row of the letter, which the long line must
  // share.
  EXPECT_EQ(ink.top, ReferenceInk({{Font(kCourier, 36), u"W", 0, 300}}).top);
  EXPECT_LE(ink.bottom, 336);
  EXPECT_EQ(ink.right, 576) << "drawn up to the last dot of the line";
  EXPECT_EQ(job.posX, 300 * 19);
  // The next piece of the line starts off the page and draws nothing.
  Text("more", true);
  EXPECT_EQ(PageInk().hash, ink.hash);
  // The rows above the line and those below its 36-dot cell, down to row 1152, must stay blank.
  // Text running past the right edge therefore does not wrap into a neighbouring row.
  EXPECT_TRUE(PageInk(0, 300).Empty());
  EXPECT_TRUE(PageInk(336, 1152).Empty());
}

TEST_F(TextLayoutTest, PositionFarOffTheLineDrawsNothingAndStaysThere) {
  // ESC \\ moves right without limit; the position never wraps round to the
  // left of the line.
  struct Case {
    const char* quirk;
    int justify;
    bool pieces;
  };
  const Case cases[] = {{"one piece", 0, false}, {"right aligned pieces", 2, true}, {"full pieces", 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quirk);
    Begin();
    job.justify = static_cast<std::int16_t>(c.justify);
    // This is 647 below the largest 32-bit int. The 254 characters sent below would advance by 254
    // × 19 = 4826 dots, so a plain addition would overflow; the position has to stay at or above
    // its start instead of turning negative.
    job.posX = 2147483000;
    if (c.pieces) Text("ab");
    Text(std::string(254, 'W'), c.pieces);
    if (c.pieces) Text("", true);
    EXPECT_TRUE(PageInk().Empty());
    EXPECT_GE(job.posX, 2147483000);
    endJob(job);
  }
}

// With no context to draw into, the pending text is still used up, so it cannot appear later in
// front of other text.
TEST_F(TextLayoutTest, TextWithoutAPageMemoryContextIsDroppedQuietly) {
  Begin();
  render.hPageDC = nullptr;
  Text("Lost", true);
  EXPECT_EQ(render.pendingTextCount, 0);
  EXPECT_TRUE(PageInk().Empty());
}

}  // namespace
}  // namespace spooler
