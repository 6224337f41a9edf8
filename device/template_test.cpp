// The device root template: what a new device's flash starts with.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include "device/test_folder.h"

namespace device {
namespace {

const std::string kFlash = std::string(PLOVEN_TEMPLATE_DIR) + "/objstore/ResidentFlash/";

// The spooler regenerates marked stretches of its pages; a page without its
// marker is never brought up to date. The serial and network pages are
// handled from their first 4096 bytes only.
TEST(DeviceTemplate, PagesCarryTheMarkersTheSpoolerRewrites) {
  struct Page {
    const char* file;
    std::vector<std::string> markers;
    bool within4096;
  };
  const Page pages[] = {
      {"WWW/IP_e.htm", {"<td><input type=\"radio\"", "</CENTER>", "name=\"DHCP_enable_e\""}, true},
      {"WWW/IP_r.htm", {"<td><input type=\"radio\"", "</CENTER>", "name=\"DHCP_enable_r\""}, true},
      {"WWW/COM_e.htm", {"<select name=\"Baudrate_e\"", "</CENTER>"}, true},
      {"WWW/COM_r.htm", {"<select name=\"Baudrate_r\"", "</CENTER>"}, true},
      {"WWW/bitmaps_e.htm",
       {"img = new Image();\n  img.src", "document.bitmaps.group_e.value", "<SELECT SINGLE NAME",
        "</SELECT>\n"},
       false},
      {"WWW/bitmaps_r.htm",
       {"img = new Image();\n  img.src", "document.bitmaps.group_r.value", "<SELECT SINGLE NAME",
        "</SELECT>\n"},
       false},
      {"WWW/default.htm", {}, false},
  };
  for (const Page& p : pages) {
    const std::string text = testing::ReadHostFile(kFlash + p.file);
    ASSERT_FALSE(text.empty()) << p.file;
    for (const std::string& marker : p.markers)
      EXPECT_NE(text.find(marker), std::string::npos) << p.file << ": " << marker;
    if (p.within4096) {
      EXPECT_LE(text.size(), 4096u) << p.file;
    }
    // Links are relative: a rewrite puts the device's address (without the
    // port of the PC's web server) into "http://<digits>…/" links. The
    // address the page shows as text is such a stretch, on purpose.
    for (const char* attribute : {"href=\"http://", "src=\"http://", "action=\"http://"})
      for (size_t at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at + 1))
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(text[at + std::strlen(attribute)])))
            << p.file << " links to an address";
    EXPECT_NE(text.find(": http://127.0.0.1/</div>"), std::string::npos)
        << p.file << " shows the device's address";
  }
}

TEST(DeviceTemplate, FlashStartsWithFactorySettingsSampleAndBlankLogo) {
  const std::string settings = testing::ReadHostFile(kFlash + "CFG.ini");
  EXPECT_EQ(settings.rfind("LANG=1\nBAUDRATE=115200\n", 0), 0u) << settings;
  EXPECT_NE(settings.find("SUMLEN=0\n"), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(kFlash + "Sample.prn"), 2u)
      << "the long test drops its last two bytes";
  EXPECT_EQ(testing::ReadHostFile(kFlash + "WWW/LOGOs/blank.bmp").substr(0, 2), "BM");
  EXPECT_TRUE(std::filesystem::is_directory(kFlash + "KSPOOL/IN"));
  EXPECT_FALSE(std::filesystem::is_empty(std::string(PLOVEN_TEMPLATE_DIR) + "/objstore/Windows/Fonts"));
}

}  // namespace
}  // namespace device
