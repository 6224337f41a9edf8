// The logo list: sorted in byte order, at most 128 names of 31 bytes, and
// the file of each logo number.
#include <gtest/gtest.h>

#include <string>

#include "spooler/testing/spooler_fixture.h"
#include "spooler/webadmin/logo_list.h"

namespace spooler::testing {
namespace {

const std::string kLogos = "ResidentFlash/WWW/LOGOs/";

using LogoListTest = SpoolerTest;

// Five files but three names: "blank.bmp" and "other.bmp" do not fit the search pattern. Byte
// order puts "LOGO1.bmp" before "LOGO10.bmp" because "." is below "0", and "LOGO10.bmp" before
// "LOGO2.bmp" because "1" is below "2".
TEST_F(LogoListTest, NamesAreSortedByBytesAndNumbered) {
  for (const char* name : {"LOGO2.bmp", "LOGO10.bmp", "LOGO1.bmp", "blank.bmp", "other.bmp"})
    WriteFile(kLogos + name, "x");
  EXPECT_EQ(CountLogoFiles(), 3);
  EXPECT_EQ(ScanLogoFiles(), 3);
  EXPECT_STREQ(shared.LogoList[0], "LOGO1.bmp");
  EXPECT_STREQ(shared.LogoList[1], "LOGO10.bmp");
  EXPECT_STREQ(shared.LogoList[2], "LOGO2.bmp");
  EXPECT_EQ(LogoFilePath(0), u"\\ResidentFlash\\WWW\\LOGOs\\blank.bmp");
  EXPECT_EQ(LogoFilePath(1), u"\\ResidentFlash\\WWW\\LOGOs\\blank.bmp");
  EXPECT_EQ(LogoFilePath(3), u"\\ResidentFlash\\WWW\\LOGOs\\LOGO10.bmp");
  // 5 − 2 = 3 equals the number of names, the first index past the list.
  EXPECT_EQ(LogoFilePath(5), u"\\ResidentFlash\\WWW\\LOGOs\\") << "past the list: no file";
}

TEST_F(LogoListTest, AtMost128NamesOf31Bytes) {
  EXPECT_EQ(CountLogoFiles(), 0);
  EXPECT_EQ(ScanLogoFiles(), 0);
  // 129 files here and one more below make 130, two over the limit. Starting at 1000 keeps all the
  // numbers at four digits.
  for (int k = 0; k < 129; ++k) WriteFile(kLogos + "LOGO" + std::to_string(1000 + k) + ".bmp", "x");
  WriteFile(kLogos + "LOGO_with_a_name_longer_than_31_bytes.bmp", "x");
  EXPECT_EQ(CountLogoFiles(), 128);
  EXPECT_EQ(ScanLogoFiles(), 128);
  for (int k = 0; k < 128; ++k) {
    EXPECT_LE(std::string(shared.LogoList[k]).size(), 31u);
    if (k > 0) {
      // Strictly less, so this also shows that no name was listed twice.
      EXPECT_LT(std::string(shared.LogoList[k - 1]), std::string(shared.LogoList[k]));
    }
  }
}

TEST_F(LogoListTest, LongNamesAreCut) {
  WriteFile(kLogos + "LOGO_with_a_name_longer_than_31_bytes.bmp", "x");
  ASSERT_EQ(ScanLogoFiles(), 1);
  // Exactly 31 characters are left; the extension is lost with the rest.
  EXPECT_STREQ(shared.LogoList[0], "LOGO_with_a_name_longer_than_31");
}

}  // namespace
}  // namespace spooler::testing
