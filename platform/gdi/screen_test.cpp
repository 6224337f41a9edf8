/*
 * Draws on the screen through the GDI calls and checks the result by reading pixels back, through
 * the same context, a second mapping, another process or a saved PNG. Each test starts from a
 * white screen under a temporary device root. The later tests go through the window manager, where
 * a message box or BeginPaint gets its context from the installed hooks. Tests that wait for
 * another thread or process bound their polling, so a missing wake-up ends in a failed check.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/gdi/font_test_support.h"
#include "platform/gdi/gdi_object.h"
#include "platform/gdi/screen_framebuffer.h"
#include "platform/gdi/screen_message_box.h"
#include "platform/window/window.h"

namespace ce {
namespace {

using testing::Logical;

// The device root is a member, so it exists before SetUp copies the fonts and opens the screen.
// The white fill gives the tests a known start, as a new screen is black.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CopyDeviceFonts(root);
    screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    RECT all{0, 0, 320, 240};
    FillRect(screen, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  // ReleaseDC returns 1 just for a live screen context, so this also checks that the test left the
  // handle valid.
  void TearDown() override { EXPECT_EQ(ReleaseDC(nullptr, screen), 1); }

  testing::TempDeviceRoot root;
  HDC screen = nullptr;
};

TEST_F(ScreenTest, DescribesTheDevicesScreen) {
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 320);
  EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 240);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(screen, TECHNOLOGY), DT_RASDISPLAY);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
}

TEST_F(ScreenTest, RectanglesFillWithTheBrushAndOutlineWithThePen) {
  const COLORREF grey = RGB(208, 208, 208), blue = RGB(0, 0, 204);
  HBRUSH background = CreateSolidBrush(grey);
  HPEN outline = CreatePen(PS_SOLID, 1, blue);
  HGDIOBJ oldBrush = SelectObject(screen, background);
  HGDIOBJ oldPen = SelectObject(screen, outline);
  // SelectObject returns what was selected before, which shows the brush and pen a new context
  // starts with.
  EXPECT_EQ(oldBrush, GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
  ASSERT_TRUE(Rectangle(screen, 0, 0, 320, 18));
  EXPECT_EQ(GetPixel(screen, 0, 0), blue);
  // The right and bottom edges are exclusive, so the outline of a 320 × 18 rectangle ends at pixel
  // (319, 17).
  EXPECT_EQ(GetPixel(screen, 319, 17), blue);
  EXPECT_EQ(GetPixel(screen, 160, 9), grey);
  EXPECT_NE(GetPixel(screen, 160, 18), blue) << "the bottom edge is outside";

  SelectObject(screen, GetStockObject(NULL_PEN));
  SelectObject(screen, GetStockObject(BLACK_BRUSH));
  // Without an outline the brush itself fills up to the last pixel inside, (19, 39).
  Rectangle(screen, 10, 30, 20, 40);
  EXPECT_EQ(GetPixel(screen, 10, 30), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(screen, 19, 39), RGB(0, 0, 0));
  EXPECT_NE(GetPixel(screen, 20, 40), RGB(0, 0, 0));

  RECT area{100, 100, 110, 105};
  EXPECT_NE(FillRect(screen, &area, background), 0);
  EXPECT_EQ(GetPixel(screen, 109, 104), grey);
  // Column 400 lies outside the screen, which is 320 wide.
  EXPECT_EQ(GetPixel(screen, 400, 10), CLR_INVALID);

  SelectObject(screen, oldBrush);
  SelectObject(screen, oldPen);
  EXPECT_TRUE(DeleteObject(background));
  EXPECT_TRUE(DeleteObject(outline));
  // Deleting a stock object reports success but leaves the object usable.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects stay";
  EXPECT_NE(gdi::ObjectOf(GetStockObject(WHITE_BRUSH)), nullptr);
  EXPECT_EQ(GetStockObject(99), nullptr);
}

TEST_F(ScreenTest, LinesDrawTheMenuArrow) {
  SelectObject(screen, GetStockObject(BLACK_PEN));
  // LineTo leaves out its end point, hence the + 1. Column i covers rows 20 + i to 32 - i: rows 20
  // to 32 for column 0, and rows 25 to 27 for column 5, so the columns shrink from 13 pixels to 3.
  for (int i = 0; i < 6; ++i) {
    MoveToEx(screen, i, 20 + i, nullptr);
    LineTo(screen, i, 32 - i + 1);
  }
  EXPECT_EQ(GetPixel(screen, 0, 20), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(screen, 0, 32), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(screen, 5, 25), RGB(0, 0, 0));
  EXPECT_NE(GetPixel(screen, 5, 24), RGB(0, 0, 0));
}

TEST_F(ScreenTest, StatusTextInTheSystemFontsTahoma) {
  TEXTMETRICW system{};
  HGDIOBJ old = SelectObject(screen, GetStockObject(SYSTEM_FONT));
  ASSERT_TRUE(GetTextMetricsW(screen, &system));
  EXPECT_EQ(system.tmHeight, 13);
  // The family in the upper four bits is kept and the pitch bits are replaced by 1, which asks for
  // a fixed pitch.
  LOGFONTW status = Logical(u"Tahoma", -system.tmHeight, system.tmWeight, false,
                            static_cast<BYTE>((system.tmPitchAndFamily & 0xF0) | 1));
  HFONT font = CreateFontIndirectW(&status);
  SelectObject(screen, font);
  RECT all{0, 0, 320, 240};
  HBRUSH grey = CreateSolidBrush(RGB(208, 208, 208));
  FillRect(screen, &all, grey);
  SetTextColor(screen, RGB(255, 255, 255));
  // The text background equals the fill, so the cells behind the letters add no third colour to
  // the count below.
  SetBkColor(screen, RGB(208, 208, 208));
  const std::u16string text = u"READY                          ";
  ASSERT_TRUE(ExtTextOutW(screen, 8, 28, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()), nullptr));
  int white = 0, other = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const COLORREF c = GetPixel(screen, x, y);
      if (c == RGB(255, 255, 255)) {
        ++white;
        // White pixels must stay within 20 rows from the text's top at y = 28 and not left of its
        // start at x = 8.
        EXPECT_TRUE(x >= 8 && y >= 28 && y < 28 + 20) << x << "," << y;
      } else if (c != RGB(208, 208, 208)) {
        ++other;
      }
    }
  EXPECT_GT(white, 50);
  EXPECT_EQ(other, 0) << "no anti-aliasing, nothing but the two colours";
  SelectObject(screen, old);
  DeleteObject(font);
  DeleteObject(grey);
}

TEST_F(ScreenTest, ASecondProcessSeesWhatWasDrawn) {
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 204));
  RECT mark{40, 50, 60, 70};
  FillRect(screen, &mark, blue);
  DeleteObject(blue);
  // The peer checks our mark, draws its own and exits 0 when all is as told.
  const std::string command = std::string("PLOVEN_ROOT='") + root.Path() + "' '" + SCREEN_TEST_PEER +
                              "' 45 55 0x0000CC 100 100 0x00FF00";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(GetPixel(screen, 100, 100), RGB(0, 255, 0));
}

// A reader of the screen (the host's console) sleeps on the change count
// instead of polling the pixels: each drawing call that changed pixels
// counts once, and a drawing call of another process wakes it.
TEST_F(ScreenTest, DrawingCallsCountChangesAndWakeAReaderOfAnotherMapping) {
  std::string error;
  // Open makes a second mapping of the same file, separate from the one the drawing context uses.
  auto reader = gdi::ScreenFramebuffer::Open(gdi::ScreenFilePath(), &error);
  ASSERT_NE(reader, nullptr) << error;
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  const std::uint32_t before = reader->ChangeCount();
  RECT mark{1, 1, 5, 5};
  FillRect(screen, &mark, red);
  EXPECT_EQ(reader->ChangeCount(), before + 1) << "one fill, one change";
  GetPixel(screen, 2, 2);
  RECT outside{400, 300, 410, 310};
  FillRect(screen, &outside, red);
  testing::MonoPage page(16, 16);
  FillRect(page.Dc(), &mark, red);
  EXPECT_EQ(reader->ChangeCount(), before + 1) << "reads, clipped fills and one-bit surfaces change nothing";
  // With a timeout of 0 the call does not sleep and simply returns the count.
  EXPECT_EQ(reader->WaitForChange(before, std::chrono::milliseconds(0)), before + 1);
  DeleteObject(red);

  const std::uint32_t seen = reader->ChangeCount();
  std::uint32_t woke = seen;
  // At most 100 waits of 100 ms, so a lost wake-up ends after about ten seconds. If the peer draws
  // before this thread starts waiting, the count already differs from `seen` and the first wait
  // returns at once.
  std::thread waiter([&] {
    for (int i = 0; i < 100 && woke == seen; ++i)
      woke = reader->WaitForChange(seen, std::chrono::milliseconds(100));
  });
  const std::string command = std::string("PLOVEN_ROOT='") + root.Path() + "' '" + SCREEN_TEST_PEER +
                              "' 2 2 0xFF0000 200 200 0x00FF00";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The join must come before `woke` is read, because the thread writes it without a lock.
  waiter.join();
  EXPECT_NE(woke, seen) << "the other process's drawing woke the reader";
}

TEST_F(ScreenTest, TheScreenIsSavedAsPng) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 320, 240};
  FillRect(screen, &all, red);
  // Three different values reveal swapped colour channels, and a point off the diagonal reveals
  // swapped coordinates.
  SetPixel(screen, 3, 4, RGB(1, 2, 3));
  DeleteObject(red);
  const std::string path = root.Path() + "/screen.png";
  std::string error;
  ASSERT_TRUE(host::SaveScreenPng(path, &error)) << error;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, 320u);
  EXPECT_EQ(image.height, 240u);
  // The format must be set before the buffer size is worked out, since that size depends on it.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(rgb[0], 255);
  EXPECT_EQ(rgb[1], 0);
  // Row 4, column 3, three bytes a pixel: (4 * 320 + 3) * 3 = 3849.
  const std::size_t at = (4 * 320 + 3) * 3;
  EXPECT_EQ(rgb[at], 1);
  EXPECT_EQ(rgb[at + 1], 2);
  EXPECT_EQ(rgb[at + 2], 3);

  EXPECT_FALSE(host::SaveScreenPng(root.Path() + "/no/such/folder/x.png", &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
}

TEST_F(ScreenTest, AMessageBoxIsDrawnInTheMiddleOfTheScreen) {
  host::MessageBoxContent content;
  content.caption = u"KSpooler";
  content.text =
      u"Cannot create the thread ListenTCP9100Proc: error 8. The spooler goes on without it, "
      u"and this line is long enough to be broken into several lines on the small screen.";
  content.type = MB_OK;
  gdi::PaintMessageBox(nullptr, screen, content);
  int blue = 0, black = 0;
  // Starts inside out, so the first pixel that is not white sets all four edges and later ones
  // widen them.
  RECT ink{320, 240, 0, 0};
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const COLORREF c = GetPixel(screen, x, y);
      if (c == RGB(255, 255, 255)) continue;
      blue += c == RGB(0, 0, 204) ? 1 : 0;
      black += c == RGB(0, 0, 0) ? 1 : 0;
      ink = RECT{std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y), std::max<LONG>(ink.right, x + 1),
                 std::max<LONG>(ink.bottom, y + 1)};
    }
  EXPECT_GT(blue, 300) << "the caption bar";
  EXPECT_GT(black, 300) << "the frame and the text";
  // The panel is 320 - 40 = 280 wide, so it runs from (320 - 280) / 2 = 20 to 300.
  EXPECT_EQ(ink.left, 20);
  EXPECT_EQ(ink.right, 300);
  // Halving an odd height can move the middle by one pixel.
  EXPECT_NEAR((ink.top + ink.bottom) / 2, 120, 1);
}

TEST_F(ScreenTest, MessageBoxWDrawsItsBoxOnTheScreen) {
  int answer = -1;
  // MessageBoxW returns once the box is answered, so it runs in its own thread while the test
  // looks at the screen.
  std::thread shower([&] { answer = MessageBoxW(nullptr, u"COM1 relay failed", u"GdiBoxTest", MB_OK); });
  auto bluePixels = [&] {
    int n = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) n += GetPixel(screen, x, y) == RGB(0, 0, 204) ? 1 : 0;
    return n;
  };
  HWND box = nullptr;
  // The window can be found before it has been painted, so the loop waits for both. It gives up
  // after 1000 rounds with a sleep of 10 ms each.
  for (int i = 0; i < 1000 && (box == nullptr || bluePixels() == 0); ++i) {
    box = FindWindowW(u"Dialog", u"GdiBoxTest");
    Sleep(10);
  }
  ASSERT_NE(box, nullptr);
  EXPECT_GT(bluePixels(), 300) << "the caption bar is on the screen";
  // The Enter key answers the box; without it the join below would not return.
  PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
  shower.join();
  EXPECT_EQ(answer, IDOK);
}

// Leaves every message to the default handling; the test calls BeginPaint itself, outside
// WM_PAINT.
LRESULT PaintProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(ScreenTest, BeginPaintHandsOutAScreenContext) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PaintProc;
  wc.lpszClassName = u"GdiPaintTest";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, u"GdiPaintTest", u"paint", WS_VISIBLE, 0, 0, 128, 64, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(window, &ps);
  ASSERT_NE(dc, nullptr);
  // The window is 128 wide, yet the context reports 320: it describes the whole screen.
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 320);
  EndPaint(window, &ps);
  EXPECT_EQ(gdi::ObjectOf(dc), nullptr) << "EndPaint gives the context back";
  DestroyWindow(window);
}

}  // namespace
}  // namespace ce
