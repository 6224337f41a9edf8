/*
 * Drives the page control against a recording printer and compares the order of its calls, the
 * bytes of its bands and the job's counters. Take returns the calls recorded so far and empties
 * the list, so tests discard those of their setup before the step they check. The source offset
 * expected for a band is 576 less its rows. The job context is shared, so loops end one job before
 * beginning the next.
 */
#include "spooler/render/job_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "spooler/base/settings.h"
#include "spooler/base/status_display.h"
#include "spooler/program/print_timer.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

class PageControlTest : public testing::SpoolerTest {
 protected:
  PageControlTest() {
    CreatePageSurface();
    Settings.lang = 0;
  }
  ~PageControlTest() override {
    // The context lives in render, beyond the fixture, and several tests leave their job open;
    // ending it here frees the buffer before another beginJob overwrites the pointer.
    if (render.jobContext.isOpen) endJob(render.jobContext);
  }

  // A job of blanks: the framing prints it as it prints any job, and its
  // text draws no dot.
  void Begin(unsigned size = 10) {
    ASSERT_TRUE(beginJob(render.jobContext, size));
    std::memset(render.jobContext.data, ' ', render.jobContext.length);
    printer.Take();
  }

  static void Blacken(int row, int column) { PageRow(row)[column] = 0x00; }

  testing::FakePrinter printer;
};

TEST_F(PageControlTest, JobIsFramedWithBeepsBandAndTheCutOfTheSettings) {
  struct Case {
    int beepsBefore, beepsAfter, cutSetting;
    const char* calls;
  };
  // Every framing starts the page, prints one empty band (page length 0),
  // starts the logo page; the cut follows the CUTSHEETFEEDERMODE setting
  // (any value but 0 and 2 is cut 1).
  const Case cases[] = {
      {0, 0, 0, "StartPage; Band 0 from 576; Length 0; EndPage; StartPage"},
      {0, 0, 1, "StartPage; Band 0 from 576; Length 0; EndPage; StartPage; Cut 1"},
      {0, 0, 2, "StartPage; Band 0 from 576; Length 0; EndPage; StartPage; Cut 2"},
      {0, 0, 7, "StartPage; Band 0 from 576; Length 0; EndPage; StartPage; Cut 1"},
      {2, 1, 1,
       "Sound 1; Sound 1; StartPage; Band 0 from 576; Length 0; EndPage; StartPage; Cut 1; "
       "Sound 1"},
  };
  for (const Case& c : cases) {
    Settings.beepsBefore = c.beepsBefore;
    Settings.beepsAfter = c.beepsAfter;
    Settings.cutSheetFeederMode = static_cast<std::int16_t>(c.cutSetting);
    Begin();
    interpretJob(render.jobContext);
    endJob(render.jobContext);
    EXPECT_EQ(printer.Take(), std::string(c.calls) + "; EndDoc; AbortDoc")
        << "beeps " << c.beepsBefore << "/" << c.beepsAfter << " cut " << c.cutSetting;
  }
  EXPECT_EQ(StatusLineText(), u"READY");
}

TEST_F(PageControlTest, JobCutChoiceOverridesTheSetting) {
  struct Case {
    int mode;
    const char* cut;
  };
  const Case cases[] = {{0, ""}, {1, "; Cut 1"}, {2, "; Cut 2"}};
  // With the setting at 2, the cases with mode 0 and 1 can pass only if the job's own choice wins.
  Settings.cutSheetFeederMode = 2;
  for (const Case& c : cases) {
    Begin();
    render.cutOverride = 1;
    render.cutMode = static_cast<std::int16_t>(c.mode);
    interpretJob(render.jobContext);
    endJob(render.jobContext);
    EXPECT_EQ(printer.Take(), std::string("StartPage; Band 0 from 576; Length 0; EndPage; StartPage") +
                                  c.cut + "; EndDoc; AbortDoc");
    // The choice holds for one job: it must be cleared by now, and each case sets it again.
    EXPECT_EQ(render.cutOverride, 0);
  }
}

TEST_F(PageControlTest, BandLengthIsPosYAndCountsOnTheOdometer) {
  Begin();
  startPage(render.jobContext);
  render.jobContext.posY = 37;
  // Byte 3 is black in the first and last row, which makes it a candidate for
  // RemoveRightEdgeStripe. The 35 white rows between differ from it, more than the 16 allowed, so
  // both marks reach the paper.
  Blacken(0, 3);
  Blacken(36, 3);
  printer.Take();
  EXPECT_EQ(printBand(render.jobContext), 1);
  EXPECT_EQ(printer.Take(), "Band 37 from 539; Length 37; EndPage");
  ASSERT_EQ(printer.bands.size(), 1u);
  EXPECT_EQ(printer.bands[0][0][3], 0x00);
  EXPECT_EQ(printer.bands[0][36][3], 0x00);
  EXPECT_EQ(Settings.sumLen, 37u);
  EXPECT_NE(ReadFile("ResidentFlash/CFG.ini").find("SUMLEN=37\n"), std::string::npos);
  EXPECT_EQ(render.jobContext.printedRows, 37);
  EXPECT_EQ(render.jobContext.pageOpen, 0);
}

// A text band is printed down to the bottom of its deepest text cell when
// that lies below posY (at most to the end of the band); graphics bands
// keep their deepest row, whatever text was drawn.
TEST_F(PageControlTest, TextBandReachesTheBottomOfItsTextButGraphicsKeepMaxRow) {
  struct Case {
    std::uint8_t bandFromPosY;
    int posY, textBottom, maxRow;
    const char* printed;
  };
  // In order: posY 28 gives way to the text at 36; posY 84 lies below the text at 64 and stays;
  // 900 is cut to the band's 576; with bandFromPosY 0, maxRow 50 exceeds the text at 36 and posY
  // is not consulted.
  const Case cases[] = {
      {1, 28, 36, 0, "Band 36 from 540; Length 36; EndPage"},
      {1, 84, 64, 0, "Band 84 from 492; Length 84; EndPage"},
      {1, 0, 900, 0, "Band 576 from 0; Length 576; EndPage"},
      {0, 28, 36, 50, "Band 50 from 526; Length 50; EndPage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    Begin();
    startPage(render.jobContext);
    render.jobContext.bandFromPosY = c.bandFromPosY;
    render.jobContext.posY = c.posY;
    render.jobContext.textBottom = c.textBottom;
    render.jobContext.maxRow = c.maxRow;
    printer.Take();
    printBand(render.jobContext);
    EXPECT_EQ(printer.Take(), c.printed);
    endJob(render.jobContext);
  }
  // A new page starts without text.
  Begin();
  render.jobContext.textBottom = 36;
  startPage(render.jobContext);
  EXPECT_EQ(render.jobContext.textBottom, 0);
}

TEST_F(PageControlTest, CarriedOverflowBecomesTheNextBand) {
  Begin();
  startPage(render.jobContext);
  render.jobContext.bandFromPosY = 0;
  // printBand raises maxRow to drawRow, so the first length is 700. Only 576 of those rows count
  // as printed; the other 124 form the second band, read from 576 - 124 = 452.
  render.jobContext.drawRow = 700;
  Blacken(600, 10);  // an overflow row: row 24 of the next band
  printer.Take();
  flushBand(render.jobContext, 1);
  // The first band is the whole drawn area; only its band half is on paper.
  ASSERT_EQ(printer.bands.size(), 2u);
  EXPECT_EQ(printer.Take(),
            "Band 700 from -124; Length 576; EndPage; StartPage; Band 124 from 452; Length 124; EndPage");
  EXPECT_EQ(printer.bands[1][24][10], 0x00);
  EXPECT_EQ(printer.bands[1][23][10], 0xFF);
  EXPECT_EQ(render.jobContext.carryOver, 0);
}

TEST_F(PageControlTest, FullPageMemoryPrintsItsBandAndMovesTheRestUp) {
  Begin();
  startPage(render.jobContext);
  render.jobContext.bandFromPosY = 0;
  render.jobContext.posYInch = 5.0f;
  render.jobContext.penYInch = 1.0f;
  // 1152 rows fill the memory and trigger the flush. One band of 576 goes out, row 1000 moves to
  // 424 and the counters fall to 576.
  render.jobContext.drawRow = 1152;
  Blacken(1000, 5);
  printer.Take();
  checkOverflow(render.jobContext);
  EXPECT_EQ(printer.Take(), "Band 1152 from -576; Length 576; EndPage; StartPage");
  EXPECT_EQ(PageRow(424)[5], 0x00);
  EXPECT_FLOAT_EQ(render.jobContext.posYInch, 5.0f - 3.2f);
  EXPECT_FLOAT_EQ(render.jobContext.penYInch, 0.0f);  // below 0 becomes 0
  EXPECT_EQ(render.jobContext.maxRow, 576);
}

TEST_F(PageControlTest, RightEdgeStripeIsErasedUnlessTooManyRowsDiffer) {
  struct Case {
    int differingRows;
    bool erased;
  };
  const Case cases[] = {{0, true}, {16, true}, {17, false}};
  for (const Case& c : cases) {
    std::memset(render.pPageBits, 0xFF, kPageBytes);
    for (int r = 0; r < 100; ++r) PageRow(r)[60] = 0x00;
    // 0x0F differs from the 0x00 at the top without being white. Rows 0 and 99 stay equal, so the
    // count alone decides: 16 differing rows pass, 17 leave the stripe in place.
    for (int r = 1; r <= c.differingRows; ++r) PageRow(r)[60] = 0x0F;
    PageRow(50)[2] = 0x00;  // drawing left of the stripe stays
    RemoveRightEdgeStripe(100);
    EXPECT_EQ(PageRow(0)[60] == 0xFF, c.erased) << c.differingRows;
    EXPECT_EQ(PageRow(50)[2], 0x00);
  }
}

TEST_F(PageControlTest, LidOpenHoldsTheBandUntilClosed) {
  Begin();
  startPage(render.jobContext);
  render.jobContext.posY = 10;
  // Set after startPage, which reads the status too and would use up a value. printBand's first
  // read and the one after a second's sleep find the lid open, and the third ends the wait. Alarm
  // and sound come once because they are sent before the waiting loop.
  printer.sensors = {0x00, 0x00, testing::FakePrinter::kReady};  // open, open, closed
  printer.Take();
  printBand(render.jobContext);
  EXPECT_EQ(printer.Take(), "Indicators 1,1; Sound 2; Indicators 2,1; Band 10 from 566; Length 10; EndPage");
  EXPECT_EQ(StatusLineText(), u"PRINTING");
}

TEST_F(PageControlTest, PageErrorsAreLoggedWithTheLastError) {
  Begin();
  printer.endPageResult = 0;
  startPage(render.jobContext);
  printBand(render.jobContext);
  // Changed only after the first page has started, so that each call fails once: EndPage inside
  // printBand, then StartPage, which also aborts the document.
  printer.startPageResult = 0;
  startPage(render.jobContext);
  ASSERT_EQ(LogEntries().size(), 2u);
  EXPECT_EQ(LogEntries()[0].substr(0, 25), "ERR6|dcPrinter.EndPage = ");
  EXPECT_EQ(LogEntries()[1].substr(0, 27), "ERR6|dcPrinter.StartPage = ");
  EXPECT_NE(printer.Take().find("AbortDoc"), std::string::npos);
}

TEST_F(PageControlTest, JobBufferIsCappedAndWithoutPrinterNothingIsSent) {
  ASSERT_TRUE(beginJob(render.jobContext, 600000));
  EXPECT_EQ(render.jobContext.length, kJobLimit);
  endJob(render.jobContext);
  // With the printer detached beginJob still allocates and endJob still frees the buffer, but
  // startPage returns at once and printBand gives -1 before it would wait for the lid or paper.
  printer.Detach();
  printer.Take();
  ASSERT_TRUE(beginJob(render.jobContext, 5));
  startPage(render.jobContext);
  EXPECT_EQ(printBand(render.jobContext), -1);
  endJob(render.jobContext);
  EXPECT_EQ(printer.Take(), "");
}

}  // namespace
}  // namespace spooler
