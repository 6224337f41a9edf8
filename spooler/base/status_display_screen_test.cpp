// The status screen as it is drawn: the screen's pixels are read back and
// compared with the expected texts, rendered here with fonts made from the
// system font the way the device makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/font_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window.h"
#include "spooler/base/settings.h"
#include "spooler/base/status_display.h"
#include "spooler/program/main_window.h"
#include "spooler/program/print_timer.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using testing::FakePrinter;

// Written out here rather than taken from status_display.h, so that a changed colour there makes
// these tests fail.
constexpr ce::COLORREF kGrey = ce::RGB(208, 208, 208);
constexpr ce::COLORREF kWhite = ce::RGB(255, 255, 255);
constexpr ce::COLORREF kBlack = ce::RGB(0, 0, 0);
constexpr ce::COLORREF kBlue = ce::RGB(0, 0, 204);
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A text drawn in a one-bit scratch context: which pixels of its cell are ink.
using Rendering = ce::testing::TextInk;

// Tahoma made from the screen's system font: its height plus `heightDelta`
// pixels, as the status (0) and title (+5) fonts are.
ce::LOGFONTW TahomaFromSystemFont(int heightDelta) {
  ce::HDC screen = ce::GetDC(nullptr);
  ce::HGDIOBJ old = ce::SelectObject(screen, ce::GetStockObject(ce::SYSTEM_FONT));
  ce::TEXTMETRICW system{};
  EXPECT_TRUE(ce::GetTextMetricsW(screen, &system));
  ce::SelectObject(screen, old);
  ce::ReleaseDC(nullptr, screen);
  ce::LOGFONTW font{};
  font.lfHeight = -system.tmHeight + heightDelta;
  // Italic, underline and strike-out stay 0, while the device copies them; the comparison relies
  // on a system font that has none of them.
  font.lfWeight = system.tmWeight;
  font.lfCharSet = system.tmCharSet;
  font.lfPitchAndFamily = static_cast<ce::BYTE>((system.tmPitchAndFamily & 0xF0) | 1);
  const std::u16string face = u"Tahoma";
  face.copy(font.lfFaceName, face.size());
  return font;
}

Rendering Render(const std::u16string& text, const ce::LOGFONTW& logical) {
  return ce::testing::RenderInk(logical, text);
}

// Prepares the fonts, the shared screen context and the screen objects, then blackens the screen.
// The code under test draws through shared.hScreenDC and the tests read through `reader`, a
// context of their own, so reading does not disturb what is selected for drawing.
class StatusScreenTest : public testing::SpoolerTest {
 protected:
  StatusScreenTest() {
    const std::string fonts = root_.ObjectStore() + "/Windows/Fonts";
    std::filesystem::create_directories(fonts);
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
      // copy_file throws when a font is not installed on the host, so a test then fails at set-up
      // and not with puzzling pixels.
      std::filesystem::copy_file(std::string("/usr/share/fonts/truetype/dejavu/") + file, fonts + "/" + file);
    }
    statusFont = TahomaFromSystemFont(0);
    titleFont = TahomaFromSystemFont(5);
    // The state after the start announcements: a printer that is not open would now show its error
    // text instead of being passed over.
    shared.nAnnounceCount = 0;
    shared.nScreenWidth = ce::GetSystemMetrics(ce::SM_CXSCREEN);
    shared.nScreenHeight = ce::GetSystemMetrics(ce::SM_CYSCREEN);
    // Has to come before CreateScreenObjects, which makes no fonts without a context.
    shared.hScreenDC = ce::GetDC(nullptr);
    CreateScreenObjects();
    // The screen starts black, so that anything left undrawn shows.
    reader = ce::GetDC(nullptr);
    ce::RECT all{0, 0, kWidth, kHeight};
    ce::FillRect(reader, &all, static_cast<ce::HBRUSH>(ce::GetStockObject(ce::BLACK_BRUSH)));
  }
  ~StatusScreenTest() override {
    ce::ReleaseDC(nullptr, reader);
    ce::ReleaseDC(nullptr, shared.hScreenDC);
    // `shared` is global and outlives the fixture, so the released context and the menu flag must
    // not stay behind in it.
    shared.hScreenDC = nullptr;
    shared.bMenuActive = 0;
  }

  ce::COLORREF Pixel(int x, int y) const { return ce::GetPixel(reader, x, y); }

  // Reads row by row, so pixel (x, y) is at index y × 320 + x. Two such copies are compared to
  // show that nothing was drawn in between.
  std::vector<ce::COLORREF> Screen() const {
    std::vector<ce::COLORREF> pixels;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) pixels.push_back(Pixel(x, y));
    return pixels;
  }

  // The text's cell at (x, y) shows exactly the rendering: `colour` on its
  // ink, the background everywhere else.
  void ExpectText(const std::u16string& text, int x, int y, const ce::LOGFONTW& font, ce::COLORREF colour,
                  std::source_location where = std::source_location::current()) const {
    // The failures arise inside this helper; the trace adds the caller's position, which the
    // default argument captures at the call.
    SCOPED_TRACE(::testing::Message() << where.file_name() << ":" << where.line());
    const Rendering expected = Render(text, font);
    // A rendering with hardly any ink would match an empty cell and prove nothing.
    ASSERT_GT(expected.InkCount(), 10);
    int wrong = 0;
    for (int dy = 0; dy < expected.height; ++dy)
      for (int dx = 0; dx < expected.width; ++dx) {
        const ce::COLORREF want = expected.ink[dy * expected.width + dx] ? colour : kGrey;
        // The order of the tests matters: `wrong` rises only for a differing pixel, and it goes on
        // counting after the first five have been reported.
        if (Pixel(x + dx, y + dy) != want && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x + dx << "," << y + dy << " is " << std::hex << Pixel(x + dx, y + dy)
                        << ", not " << want;
      }
    EXPECT_EQ(wrong, 0) << "of " << expected.width << " x " << expected.height;
  }

  // Counts the pixels of a colour inside (or, with `outside`, around) a box.
  int Count(ce::COLORREF colour, ce::RECT box, bool outside = false) const {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
        // Right and bottom are exclusive. With `outside` false this takes the pixels in the box,
        // with true those around it.
        if (in != outside && Pixel(x, y) == colour) ++n;
      }
    return n;
  }

  FakePrinter printer;
  ce::HDC reader = nullptr;
  ce::LOGFONTW statusFont{};
  ce::LOGFONTW titleFont{};
};

TEST_F(StatusScreenTest, TheFontsAreTahomaAtTheSystemFontsHeights) {
  // The literal heights belong to a system font 13 pixels high. They do not rest on
  // TahomaFromSystemFont, which repeats the device's formula and would share a mistake in it.
  ce::LOGFONTW made{};
  ASSERT_GT(ce::GetObjectW(shared.hStatusFont, sizeof made, &made), 0);
  EXPECT_EQ(made.lfHeight, -13);
  EXPECT_EQ(std::u16string(made.lfFaceName), u"Tahoma");
  EXPECT_EQ(made.lfPitchAndFamily, ce::FF_SWISS | 1);
  ASSERT_GT(ce::GetObjectW(shared.hTitleFont, sizeof made, &made), 0);
  EXPECT_EQ(made.lfHeight, -8);
  EXPECT_EQ(made.lfWeight, 400);
}

TEST_F(StatusScreenTest, MainWindowShowsTheTitleBarAndTheReadyText) {
  struct Case {
    int lang;
    const char16_t* title;
    const char16_t* ready;
  };
  const Case cases[] = {
      {0, u"PLOVEN-600.    Ver.1.50", u"READY"},
      {1, u"ПЛОВЕН-600.    Вер.1.50", u"ГОТОВ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    Settings.lang = c.lang;
    // The second round draws over the first one's screen, so its white count also shows that the
    // English texts are gone.
    DrawMainWindow(1);
    EXPECT_EQ(TitleText(), c.title);
    // The title bar: outlined in blue, the background inside, the title in
    // white at (6, 2).
    for (int x : {0, 100, 319}) {
      EXPECT_EQ(Pixel(x, 0), kBlue);
      EXPECT_EQ(Pixel(x, 17), kBlue);
      EXPECT_EQ(Pixel(x, 18), kGrey) << "the bar's bottom edge is outside it";
    }
    EXPECT_EQ(Pixel(0, 9), kBlue);
    EXPECT_EQ(Pixel(319, 9), kBlue);
    // Left of the title, which starts at x = 6, so no ink can fall on this point.
    EXPECT_EQ(Pixel(3, 9), kGrey);
    ExpectText(c.title, 6, 2, titleFont, kWhite);
    ExpectText(std::u16string(c.ready) + std::u16string(26, u' '), 8, 28, statusFont, kWhite);
    // Nothing else: the whole screen was drawn (none of its black start is
    // left, no clock yet), and white is only in the two texts' cells.
    EXPECT_EQ(Count(kBlack, {0, 0, kWidth, kHeight}), 0);
    // The white of the whole screen less the white in the two boxes must be 0. The boxes, rows 2
    // to 16 and 28 to 47, do not overlap, so no pixel is subtracted twice.
    EXPECT_EQ(Count(kWhite, {0, 0, kWidth, kHeight}) - Count(kWhite, {6, 2, 319, 17}) -
                  Count(kWhite, {8, 28, kWidth, 28 + 20}),
              0);
  }
}

TEST_F(StatusScreenTest, AShorterTextWipesALongerOne) {
  Settings.lang = 0;
  DrawMainWindow(1);
  ShowStatusLine(u"RECEIVE OVER IP");
  ExpectText(u"RECEIVE OVER IP", 8, 28, statusFont, kWhite);
  ShowStatusLine(u"READY");
  ExpectText(u"READY" + std::u16string(26, u' '), 8, 28, statusFont, kWhite);
  // Checks the premise of the wipe: "READY" with its 26 blanks must reach at least as far as the
  // longer text did.
  ASSERT_GE(Render(u"READY" + std::u16string(26, u' '), statusFont).width,
            Render(u"RECEIVE OVER IP", statusFont).width);
  // The strip runs to the right edge of the screen, so ink of the longer text left beyond the new
  // cell would be counted too.
  EXPECT_EQ(Count(kWhite, {8, 28, kWidth, 48}), Render(u"READY", statusFont).InkCount());
  // The Cyrillic lid text, as LANG 1 shows it.
  ShowStatusLine(u"ОТКРЫТА КРЫШКА !");
  ExpectText(u"ОТКРЫТА КРЫШКА !" + std::u16string(26, u' '), 8, 28, statusFont, kWhite);
}

TEST_F(StatusScreenTest, TheClockAppearsOnlyOnceAJobHasSetIt) {
  DrawMainWindow(1);
  // The box from (282, 230) to the screen's corner, where DrawClockLine puts its text: 38 × 10 =
  // 380 pixels.
  const ce::RECT corner{kWidth - 38, kHeight - 10, kWidth, kHeight};
  // No job has set the clock yet, so this call only renews the shared time and the corner stays
  // grey.
  DrawClockLine();
  EXPECT_EQ(Count(kBlack, corner), 0);
  EXPECT_EQ(Count(kGrey, corner), 38 * 10);

  shared.bClockValid = 1;
  DrawClockLine();
  // Uses the time that DrawClockLine stored; a new reading could already be a second later.
  const ce::SYSTEMTIME shown = shared.stCurrentTime;
  char text[24];
  std::snprintf(text, sizeof text, "%.2u:%.2u:%.2u", unsigned{shown.wHour}, unsigned{shown.wMinute},
                unsigned{shown.wSecond});
  const std::u16string clock(text, text + 8);
  ExpectText(clock, kWidth - 38, kHeight - 10, titleFont, kBlack);
  EXPECT_GT(Count(kBlack, corner), 20);
  EXPECT_EQ(Count(kBlack, corner, true), 0) << "the clock stays in its corner";
  // A redraw keeps it.
  DrawMainWindow(4);
  // The redraw clears the screen and then draws the clock from a new reading. The time may have
  // moved on, so only the presence of ink is checked.
  EXPECT_GT(Count(kBlack, corner), 20);
}

TEST_F(StatusScreenTest, NothingIsDrawnWhileTheMenuOwnsTheScreen) {
  Settings.lang = 0;
  DrawMainWindow(1);
  // With the clock valid, the menu flag alone keeps it from being drawn.
  shared.bClockValid = 1;
  // The menu's own drawing, which nothing of the status screen may touch.
  ce::RECT menu{0, 20, 200, 80};
  // The text brush is white and the block covers the start of the status line, so both a text cell
  // and a cleared background would change pixels in it.
  ce::FillRect(reader, &menu, shared.hTextBrush);
  const std::vector<ce::COLORREF> before = Screen();
  shared.bMenuActive = 1;
  ShowStatusLine(u"RECEIVE OVER IP");
  DrawClockLine();
  // The number has no effect on the drawing; both calls must return before clearing the screen or
  // reading the engine.
  for (int from : {2, 5}) DrawMainWindow(from);
  EXPECT_TRUE(Screen() == before);
  EXPECT_EQ(printer.statusReads, 1) << "only the redraw before the menu read the engine";

  shared.bMenuActive = 0;
  DrawMainWindow(3);
  ExpectText(u"READY" + std::u16string(26, u' '), 8, 28, statusFont, kWhite);
  // The menu block had 200 × 60 = 12000 white pixels; the white still there must all lie in the
  // status line's rows.
  EXPECT_EQ(Count(kWhite, {0, 20, 200, 80}), Count(kWhite, {8, 28, 200, 48})) << "the menu is wiped";
}

// One thread redraws the whole screen while three write the status line, 50 times each. The end
// result does not depend on the order: each redraw writes the ready text after its clearing, and
// the other threads write that same text. A wrong font or colour would come from steps that mixed.
TEST_F(StatusScreenTest, ThreadsDrawingAtOnceLeaveWholeTexts) {
  Settings.lang = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0) {
          DrawMainWindow(4);
        } else {
          ShowStatusLine(u"READY");
        }
      }
    });
  }
  // The pixels may be read only when no thread draws any more.
  for (std::thread& thread : threads) thread.join();
  ExpectText(u"PLOVEN-600.    Ver.1.50", 6, 2, titleFont, kWhite);
  ExpectText(u"READY" + std::u16string(26, u' '), 8, 28, statusFont, kWhite);
}

TEST_F(StatusScreenTest, WithoutAScreenNothingIsDrawnAndTheTextIsStillKept) {
  ce::ReleaseDC(nullptr, shared.hScreenDC);
  // `reader` stays open, so the screen can still be compared after the drawing context is gone.
  shared.hScreenDC = nullptr;
  const std::vector<ce::COLORREF> before = Screen();
  DrawMainWindow(1);
  ShowStatusLine(u"READY");
  EXPECT_TRUE(Screen() == before);
  // ShowStatusLine stores the text before DrawScreenText finds the context null and returns.
  EXPECT_EQ(StatusLineText(), u"READY");
}

}  // namespace
}  // namespace spooler
