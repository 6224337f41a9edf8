// Text drawn on a printer context reaches the driver's page as cleared bits
// (against the logging driver libFAKEPRN.so, a 64 × 16 page).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/font_test_support.h"
#include "platform/gdi/printer_context.h"

namespace ce {
namespace {

TEST(TextOnPageTest, TextOnThePageIsBlackOnWhite) {
  testing::TempDeviceRoot root;
  testing::CopyDeviceFonts(root);
  host::SetPrinterDriverFolder(PLOVEN_TEST_DRIVER_DIR);
  HDC dc = CreateDC(u"fakeprn.dll", nullptr, u"LPT1:", nullptr);
  ASSERT_NE(dc, nullptr);
  void* library =
      dlopen((std::string(PLOVEN_TEST_DRIVER_DIR) + "/libFAKEPRN.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto band = reinterpret_cast<const char* (*)()>(dlsym(library, "FakePrinterBand"));
  ASSERT_NE(band, nullptr);

  DOCINFOW doc{sizeof(DOCINFOW), u"Text", nullptr, nullptr, 0};
  ASSERT_GT(StartDoc(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  const LOGFONTW logical = testing::Logical(u"Courier New", 16, 700);
  HFONT font = CreateFontIndirectW(&logical);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  ASSERT_TRUE(ExtTextOutW(dc, 0, 0, 0, nullptr, u"HH", 2, nullptr));
  ASSERT_GT(EndPage(dc), 0);
  // The band record: the rectangle, then the first byte of each of the 16
  // rows. The 'H' of a 16-row cell leaves the top rows white and clears
  // bits of its stems in the rows between.
  std::istringstream record(band());
  std::string rectangle;
  record >> rectangle;
  EXPECT_EQ(rectangle, "0,0,64,16");
  std::vector<int> rows;
  for (int value; record >> value;) rows.push_back(value);
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0], 255);
  int inked = 0;
  for (int v : rows) inked += v != 255 ? 1 : 0;
  EXPECT_GE(inked, 7);
  EXPECT_LE(inked, 13);
  SelectObject(dc, old);
  DeleteObject(font);
  EXPECT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
}

}  // namespace
}  // namespace ce
