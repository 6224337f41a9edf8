#include "platform/gdi/mono_bitmap.h"

#include <gtest/gtest.h>

#include <vector>

namespace ce::gdi {
namespace {

TEST(MonoBitmapTest, BitOrderAndRowOrderOfATinyImage) {
  // Two rows of 4-byte pitch (the row of 9 pixels is padded to 32 bits),
  // stored bottom-up: bytes 0-3 are the bottom row.
  std::vector<std::uint8_t> bits = {0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0xEE};
  MonoBitmap view = MonoBitmap::BottomUp(bits.data(), 9, 2, MonoBitmap::PitchFor(9));
  EXPECT_EQ(MonoBitmap::PitchFor(9), 4u);
  EXPECT_TRUE(view.IsWhite(0, 1)) << "top-left of the bottom row is the most significant bit of byte 0";
  EXPECT_FALSE(view.IsWhite(1, 1));
  EXPECT_TRUE(view.IsWhite(8, 0)) << "pixel 8 of the top row is bit 7 of its second byte";
  EXPECT_FALSE(view.IsWhite(0, 0));

  view.Set(8, 1, true);
  EXPECT_EQ(bits[1], 0x80);
  // Outside the bitmap nothing is written and everything reads white.
  view.Set(9, 0, false);
  view.Set(-1, 0, false);
  view.Set(0, 2, false);
  EXPECT_EQ(bits[6], 0x00);
  EXPECT_EQ(bits[8], 0xEE) << "guard byte after the bits";
  EXPECT_TRUE(view.IsWhite(100, 100));
  EXPECT_EQ(view.Row(2), nullptr);
}

TEST(MonoBitmapTest, FillIsClippedToTheBitmap) {
  std::vector<std::uint8_t> bits(8 + 1, 0xFF);
  bits[8] = 0x5A;
  MonoBitmap view = MonoBitmap::TopDown(bits.data(), 16, 4, 2);
  view.Fill(-5, -5, 3, 100, false);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(bits[2 * y], 0x1F) << y;
  EXPECT_EQ(bits[8], 0x5A);
  view.Invert(0, 0, 16, 1);
  EXPECT_EQ(bits[0], 0xE0);
  EXPECT_EQ(bits[1], 0x00);
}

}  // namespace
}  // namespace ce::gdi
