// The closing logo and the key image: which file each logo number prints,
// the BMP forms taken and refused, and the key image's pages.
#include <gtest/gtest.h>

#include <string>

#include "spooler/base/settings.h"
#include "spooler/render/logos.h"
#include "spooler/render/render_state.h"
#include "spooler/testing/picture_fixture.h"
#include "spooler/webadmin/logo_list.h"

namespace spooler::testing {
namespace {

const std::string kLogos = "ResidentFlash/WWW/LOGOs/";

class LogoTest : public PictureTest {
 protected:
  // The picture the logo of `number` prints, or an empty one.
  Art PrintLogo(int number) {
    Settings.logo = number;
    ScanLogoFiles();
    Begin();
    printer.pictures.clear();
    printClosingLogo(job);
    return printer.pictures.empty() ? Art{} : ArtOf(printer.pictures.back());
  }
};

TEST_F(LogoTest, LogoNumbersPickTheirFiles) {
  WriteFile(kLogos + "blank.bmp", BmpOf({"#"}));
  WriteFile(kLogos + "LOGO1.bmp", BmpOf({"##"}));
  WriteFile(kLogos + "LOGO10.bmp", BmpOf({"###"}));
  WriteFile(kLogos + "LOGO2.bmp", BmpOf({"####"}));
  struct Case {
    int number;
    std::string printed;
  };
  // The list is in byte order: LOGO1, LOGO10, LOGO2.
  for (const Case& c : {Case{0, "#"}, Case{1, "#"}, Case{2, "##"}, Case{3, "###"}, Case{4, "####"}}) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(PrintLogo(c.number), Art{c.printed});
    EXPECT_EQ(printer.Take(), "Length 1; Picture " + std::to_string(c.printed.size()) + "x1; EndPage")
        << "printed in its own width and height";
    endJob(job);
  }
  EXPECT_EQ(Settings.sumLen, 5u);
  EXPECT_EQ(PrintLogo(5), Art{});
  EXPECT_EQ(LogEntries().back(), "ERR9|could not Open LogoFileName");
  EXPECT_EQ(printer.Take(), "") << "nothing is drawn for a missing logo";
}

// Every accepted form prints the same picture: 1 bit (bottom-up, top-down,
// a colour table with white first), 4 and 8 bits through their colour
// tables and 24 bits, all thresholded at mid-grey.
TEST_F(LogoTest, AcceptedFormsPrintTheSamePicture) {
  const Art art = {"#.#..##", ".#######.", "", "........#"};
  const Art printed = {"#.#..##", ".#######", "", "........#"};
  struct Case {
    const char* what;
    BmpForm form;
  };
  for (const Case& c : {Case{"1 bit", {1, false, false}}, Case{"1 bit top-down", {1, true, false}},
                        Case{"1 bit white first", {1, false, true}}, Case{"4 bits", {4, false, false}},
                        Case{"8 bits", {8, true, false}}, Case{"24 bits", {24, false, false}}}) {
    SCOPED_TRACE(c.what);
    WriteFile(kLogos + "LOGO1.bmp", BmpOf(art, c.form));
    EXPECT_EQ(PrintLogo(2), printed);
    endJob(job);
  }
}

TEST_F(LogoTest, LargeLogosAreCutToTheHeadAndOneBand) {
  Art art(700, std::string(600, '#'));
  art[0] = "#";
  WriteFile(kLogos + "LOGO1.bmp", BmpOf(art));
  const Art printed = PrintLogo(2);
  EXPECT_EQ(printer.Take(), "Length 576; Picture 576x576; EndPage");
  ASSERT_EQ(printed.size(), 576u);
  EXPECT_EQ(printed[0], "#") << "the top row of the logo comes first";
  EXPECT_EQ(printed[575], std::string(576, '#'));
}

// Headers that lie about the file are refused before anything is drawn;
// each case breaks one field of a good 8 × 2 one-bit file (54-byte header,
// an 8-byte colour table, two rows of 4 bytes).
TEST_F(LogoTest, BrokenHeadersAreRefusedWithTheReason) {
  const std::string good = BmpOf({"########", "#"});
  ASSERT_EQ(good.size(), 70u);
  auto with = [&](std::size_t at, std::string bytes) {
    std::string file = good;
    file.replace(at, bytes.size(), bytes);
    return file;
  };
  struct Case {
    const char* reason;
    std::string file;
  };
  for (const Case& c : {
           Case{"truncated pixel data", good.substr(0, 69)},
           Case{"too short for a BMP header", good.substr(0, 30)}, Case{"not a BMP file", with(0, "XX")},
           Case{"compressed", with(30, std::string("\x01", 1))},
           Case{"unsupported depth 16 (1, 4, 8 or 24 bits)", with(28, std::string("\x10", 1))},
           Case{"zero or negative size", with(18, std::string(4, '\0'))},
           Case{"zero or negative size", with(18, "\xF8\xFF\xFF\xFF")},
           Case{"zero or negative size", with(22, std::string(4, '\0'))},
           Case{"too large", with(22, std::string("\x00\x00\x01\x00", 4))},
           Case{"more than one plane", with(26, std::string("\x02", 1))},
           Case{"colour count beyond its depth", with(46, std::string("\x03", 1))},
           Case{"unknown bitmap header size", with(14, std::string("\x0C", 1))},
           Case{"truncated pixel data", good.substr(0, 60)},  // inside the colour table
       }) {
    SCOPED_TRACE(c.reason);
    WriteFile(kLogos + "LOGO1.bmp", c.file);
    EXPECT_EQ(PrintLogo(2), Art{});
    EXPECT_EQ(printer.Take(), "");
    EXPECT_EQ(LogEntries().back(),
              std::string("ERR9|Logo refused (") + c.reason + "): \\ResidentFlash\\WWW\\LOGOs\\LOGO1.bmp");
    endJob(job);
  }
}

class KeyImageTest : public PictureTest {
 protected:
  // "\keys.bmp" as the raw print port stores it: the whole transfer, whose
  // first three bytes ESC ESC * stand in the file header.
  void StoreKeyImage(const Art& art) { WriteFile("keys.bmp", "\x1B\x1B*" + BmpOf(art).substr(3)); }
};

TEST_F(KeyImageTest, ThousandRowsPrintAsTwoPagesOf576) {
  Art art(1000, "########");
  for (int r = 576; r < 1000; ++r) art[r] = "........#";
  StoreKeyImage(art);
  PrintKeyImageOn(printer);
  EXPECT_EQ(printer.Take(),
            "StartDoc; StartPage; Length 576; Picture 9x576; EndPage; StartPage; Picture 9x424; EndPage; "
            "EndDoc; Cut 1");
  ASSERT_EQ(printer.pictures.size(), 2u);
  EXPECT_EQ(ArtOf(printer.pictures[0]), Art(576, "########"));
  EXPECT_EQ(ArtOf(printer.pictures[1]), Art(424, "........#"));
  EXPECT_EQ(Settings.sumLen, 1152u) << "every page counts as 576 rows";
}

TEST_F(KeyImageTest, JobsCutChoiceOrTheSettingCuts) {
  StoreKeyImage({"#"});
  struct Case {
    int override, mode, setting;
    const char* cut;
    int overrideAfter;
  };
  for (const Case& c : {Case{1, 2, 1, "Cut 2", 0}, Case{1, 1, 2, "Cut 1", 0}, Case{1, 0, 1, "EndDoc", 1},
                        Case{0, 0, 2, "Cut 2", 0}, Case{0, 0, 0, "EndDoc", 0}}) {
    render.cutOverride = c.override;
    render.cutMode = static_cast<std::int16_t>(c.mode);
    Settings.cutSheetFeederMode = static_cast<std::int16_t>(c.setting);
    PrintKeyImageOn(printer);
    const std::string calls = printer.Take();
    EXPECT_EQ(calls.substr(calls.rfind("; ") + 2), c.cut) << calls;
    EXPECT_EQ(render.cutOverride, c.overrideAfter);
  }
  render.cutOverride = 0;
}

TEST_F(KeyImageTest, MissingFilePrintsNothingAndARefusedOneIsLogged) {
  PrintKeyImageOn(printer);
  EXPECT_EQ(printer.Take(), "StartDoc; StartPage; Length 576; AbortDoc");
  EXPECT_TRUE(LogEntries().empty());
  WriteFile("keys.bmp", "\x1B\x1B*" + BmpOf({"#"}).substr(3, 59));
  PrintKeyImageOn(printer);
  EXPECT_EQ(printer.Take(), "StartDoc; StartPage; Length 576; AbortDoc");
  EXPECT_EQ(LogEntries().back(), "ERR8|Key image refused (truncated pixel data)");
}

}  // namespace
}  // namespace spooler::testing
