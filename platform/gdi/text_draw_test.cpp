#include <gtest/gtest.h>

#include <climits>

#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/font_test_support.h"

namespace ce {
namespace {

using testing::DrawPiece;
using testing::Logical;
using testing::MonoPage;

class TextDrawTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::CopyDeviceFonts(root); }
  testing::TempDeviceRoot root;
};

TEST_F(TextDrawTest, TextIsBlackOnTheWhitePageAndNothingLeavesTheSurface) {
  // 20 pixels wide: every row has 12 bits of padding that no drawing may
  // touch; the text runs off every edge.
  MonoPage page(20, 24);
  for (int y = 0; y < page.Height(); ++y) {
    page.Bits()[y * page.Pitch() + 2] = 0xF5;  // 4 pixels, then padding bits 0101
    page.Bits()[y * page.Pitch() + 3] = 0xA5;
  }
  DrawPiece(page, Logical(u"Courier New", 36, 700), u"WWWWW", -8, -6);
  int black = 0;
  for (int y = 0; y < page.Height(); ++y) {
    EXPECT_EQ(page.Bits()[y * page.Pitch() + 2] & 0x0F, 0x05) << "row " << y;
    EXPECT_EQ(page.Bits()[y * page.Pitch() + 3], 0xA5) << "row " << y;
    for (int x = 0; x < 20; ++x) black += page.Black(x, y) ? 1 : 0;
  }
  EXPECT_GT(black, 40) << "text is cleared bits";
}

TEST_F(TextDrawTest, PenPositionsAtTheEndsOfTheIntRangeDrawNothing) {
  // A job may place text anywhere; positions far off the page must neither
  // overflow the glyph arithmetic nor wrap round onto the page.
  const int positions[][2] = {{INT_MAX - 4, 10}, {INT_MIN + 4, 10}, {10, INT_MAX - 4}, {10, INT_MIN + 4}};
  for (const auto& p : positions) {
    MonoPage page(64, 48);
    DrawPiece(page, Logical(u"Courier New", 36), u"Wg", p[0], p[1]);
    const RECT box = page.BlackBox();
    EXPECT_GE(box.left, box.right) << "at " << p[0] << ", " << p[1];
  }
}

TEST_F(TextDrawTest, ClipRectangleKeepsTextAndBackgroundInside) {
  MonoPage page(200, 60);
  HFONT font = testing::MakeFont(Logical(u"Tahoma", 40));
  HGDIOBJ old = SelectObject(page.Dc(), font);
  SetBkMode(page.Dc(), OPAQUE);
  SetBkColor(page.Dc(), RGB(0, 0, 0));  // an opaque black cell shows where the background goes
  SetTextColor(page.Dc(), RGB(255, 255, 255));
  const RECT clip{30, 10, 90, 30};
  ASSERT_TRUE(ExtTextOutW(page.Dc(), 0, 0, ETO_CLIPPED, &clip, u"Clipped", 7, nullptr));
  const RECT box = page.BlackBox();
  EXPECT_GE(box.left, clip.left);
  EXPECT_GE(box.top, clip.top);
  EXPECT_LE(box.right, clip.right);
  EXPECT_LE(box.bottom, clip.bottom);
  EXPECT_GT(page.BlackCount(), 0);

  // Without options the rectangle does not clip (the spooler passes one).
  std::fill(page.Bits(), page.Bits() + page.Pitch() * page.Height(), BYTE{0xFF});
  SetBkMode(page.Dc(), TRANSPARENT);
  SetTextColor(page.Dc(), RGB(0, 0, 0));
  const RECT along{0, 0, 576, 20};
  ASSERT_TRUE(ExtTextOutW(page.Dc(), 0, 0, 0, &along, u"Tall", 4, nullptr));
  EXPECT_GT(page.BlackBox().bottom, 20);
  SelectObject(page.Dc(), old);
  DeleteObject(font);
}

TEST_F(TextDrawTest, OpaqueRectangleIsFilledWithTheBackground) {
  MonoPage page(64, 32);
  SetBkColor(page.Dc(), RGB(0, 0, 0));
  const RECT rect{8, 4, 24, 12};
  ASSERT_TRUE(ExtTextOutW(page.Dc(), 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr));
  EXPECT_EQ(page.BlackCount(), 16 * 8);
  EXPECT_EQ(page.BlackBox().left, 8);
  EXPECT_EQ(page.BlackBox().bottom, 12);
  EXPECT_FALSE(ExtTextOutW(page.Dc(), 0, 0, ETO_OPAQUE, nullptr, u"x", 1, nullptr));
}

TEST_F(TextDrawTest, AlignmentPlacesTheText) {
  const LOGFONTW logical = Logical(u"Tahoma", 36);
  SIZE size{};
  {
    MonoPage page(576, 100);
    HFONT font = CreateFontIndirectW(&logical);
    HGDIOBJ old = SelectObject(page.Dc(), font);
    GetTextExtentPoint32W(page.Dc(), u"CENTRE", 6, &size);
    SelectObject(page.Dc(), old);
    DeleteObject(font);
  }
  struct Case {
    UINT align;
    int x, y;
    int expectLeft;    // ±3 (side bearings)
    int expectBottom;  // bottom of the ink, ±1; -1: not checked
  };
  const Case cases[] = {
      {TA_LEFT | TA_TOP, 10, 10, 10, -1},
      {TA_CENTER | TA_TOP, 288, 10, 288 - size.cx / 2, -1},
      {TA_RIGHT | TA_TOP, 570, 10, 570 - size.cx, -1},
      // Capitals stand on the baseline.
      {TA_LEFT | TA_BASELINE, 10, 60, 10, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.align);
    MonoPage page(576, 100);
    DrawPiece(page, logical, u"CENTRE", c.x, c.y, c.align);
    const RECT box = page.BlackBox();
    EXPECT_NEAR(box.left, c.expectLeft, 3);
    EXPECT_NEAR(box.right - box.left, size.cx, 6);
    if (c.expectBottom >= 0) {
      EXPECT_NEAR(box.bottom, c.expectBottom, 1);
    }
  }
  // Centred text is centred on its point.
  MonoPage page(576, 100);
  DrawPiece(page, logical, u"CENTRE", 288, 10, TA_CENTER);
  const RECT box = page.BlackBox();
  EXPECT_NEAR((box.left + box.right) / 2, 288, 3);
}

TEST_F(TextDrawTest, UnderlineAndStrikeOutSpanTheText) {
  LOGFONTW logical = Logical(u"Courier New", 36);
  MonoPage plain(300, 50);
  DrawPiece(plain, logical, u"a a", 0, 0);
  logical.lfUnderline = 1;
  MonoPage underlined(300, 50);
  DrawPiece(underlined, logical, u"a a", 0, 0);
  EXPECT_GE(underlined.BlackCount(), plain.BlackCount() + 3 * 19) << "a line of at least one row under all";
  // The line runs under the blank too, below the baseline (26).
  bool underBlank = false;
  for (int y = 26; y < 36; ++y) underBlank |= underlined.Black(19 + 9, y);
  EXPECT_TRUE(underBlank);

  logical.lfUnderline = 0;
  logical.lfStrikeOut = 1;
  MonoPage struck(300, 50);
  DrawPiece(struck, logical, u"a a", 0, 0);
  bool throughBlank = false;
  for (int y = 10; y < 26; ++y) throughBlank |= struck.Black(19 + 9, y);
  EXPECT_TRUE(throughBlank) << "the strike-out runs above the baseline";
}

TEST_F(TextDrawTest, WhiteTextOnBlackClearsNothingAndSetsBits) {
  MonoPage page(100, 40);
  std::fill(page.Bits(), page.Bits() + page.Pitch() * page.Height(), BYTE{0x00});
  HFONT font = testing::MakeFont(Logical(u"Tahoma", 30));
  HGDIOBJ old = SelectObject(page.Dc(), font);
  SetBkMode(page.Dc(), TRANSPARENT);
  SetTextColor(page.Dc(), RGB(255, 255, 255));
  ExtTextOutW(page.Dc(), 0, 0, 0, nullptr, u"W", 1, nullptr);
  EXPECT_LT(page.BlackCount(), 100 * 40);
  SelectObject(page.Dc(), old);
  DeleteObject(font);
}

TEST_F(TextDrawTest, TextLandsTheSameAtEveryBitOfAByteAndInsideEveryClip) {
  // Glyph rows go onto a one-bit page a byte at a time, shifted by the pen's
  // place inside its byte. Drawn anywhere, clipped anywhere, text must be
  // the text drawn at a byte boundary, moved: checked for every offset in a
  // byte, off the left edge, against a right edge inside a byte (90 pixels),
  // with clip edges inside bytes, in black on white and in white on black.
  const std::u16string text = u"Wg@Жщ|";
  constexpr int kWidth = 90, kHeight = 44, kReferenceX = 16;
  HFONT font = testing::MakeFont(Logical(u"Courier New", 36, 700));
  for (const bool whiteText : {false, true}) {
    const BYTE ground = whiteText ? 0x00 : 0xFF;
    const COLORREF colour = whiteText ? RGB(255, 255, 255) : RGB(0, 0, 0);
    auto draw = [&](MonoPage& page, int x, const RECT* clip) {
      std::fill(page.Bits(), page.Bits() + page.Pitch() * page.Height(), ground);
      HGDIOBJ old = SelectObject(page.Dc(), font);
      SetBkMode(page.Dc(), TRANSPARENT);
      SetTextColor(page.Dc(), colour);
      ExtTextOutW(page.Dc(), x, 2, clip != nullptr ? ETO_CLIPPED : 0, clip, text.data(),
                  static_cast<UINT>(text.size()), nullptr);
      SelectObject(page.Dc(), old);
    };
    MonoPage reference(160, kHeight);
    draw(reference, kReferenceX, nullptr);
    ASSERT_GT(whiteText ? 160 * kHeight - reference.BlackCount() : reference.BlackCount(), 200);
    auto inked = [&](const MonoPage& page, int x, int y) { return page.Black(x, y) != whiteText; };

    const RECT clips[] = {{0, 0, kWidth, kHeight}, {3, 5, 41, 30}, {9, 0, 47, 44}, {17, 11, 63, 40}};
    for (const RECT& clip : clips) {
      for (int x = -13; x <= 15; ++x) {
        MonoPage page(kWidth, kHeight);
        draw(page, x, &clip);
        int wrong = 0;
        for (int py = 0; py < kHeight; ++py) {
          for (int px = 0; px < kWidth; ++px) {
            const bool inside = px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom;
            const int rx = px - x + kReferenceX;
            const bool expected = inside && rx >= 0 && rx < 160 && inked(reference, rx, py);
            wrong += inked(page, px, py) != expected ? 1 : 0;
          }
        }
        EXPECT_EQ(wrong, 0) << "pen at " << x << ", clip " << clip.left << "-" << clip.right
                            << (whiteText ? ", white text" : ", black text");
        // The row padding beyond 90 pixels keeps its bits.
        for (int py = 0; py < kHeight; ++py) {
          EXPECT_EQ(page.Bits()[py * page.Pitch() + kWidth / 8] & 0x3F, ground & 0x3F) << "row " << py;
        }
      }
    }
  }
  DeleteObject(font);
}

TEST_F(TextDrawTest, ThreadsDrawingAtOnceDrawWhatOneThreadDraws) {
  // The spooler's print timer and an intake thread draw on contexts of
  // their own at the same time, each making and deleting fonts.
  auto drawAll = [](MonoPage& page, int round) {
    const char16_t* faces[] = {u"Tahoma", u"Courier New", u"Times New Roman"};
    for (int i = 0; i < 60; ++i) {
      LOGFONTW logical = Logical(faces[i % 3], 20 + (i + round) % 7, (i % 2) * 700, i % 4 == 0);
      DrawPiece(page, logical, u"Ab1 Гд", (i * 37) % 500, (i * 13) % 100);
    }
  };
  MonoPage reference(576, 140);
  drawAll(reference, 0);
  std::vector<std::unique_ptr<MonoPage>> pages;
  for (int t = 0; t < 4; ++t) pages.push_back(std::make_unique<MonoPage>(576, 140));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { drawAll(*pages[static_cast<std::size_t>(t)], 0); });
  for (auto& thread : threads) thread.join();
  for (const auto& page : pages) EXPECT_EQ(page->Snapshot(), reference.Snapshot());
}

}  // namespace
}  // namespace ce
