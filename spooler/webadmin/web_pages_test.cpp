// The page files: which files each rewrite takes, the temporary file, and
// pages that must come through whole.
#include "spooler/webadmin/web_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "spooler/base/settings.h"
#include "spooler/testing/spooler_fixture.h"
#include "spooler/webadmin/page_text.h"

namespace spooler {
namespace {

// The expected pages are made by calling the text functions on these same constants, so most
// checks below are about which files are taken and copied, not about the generated text.
const std::string kSerialPage = "<CENTER>\n<select name=\"Baudrate_e\">\nold\n</CENTER>\n";
const std::string kNetworkPage =
    "<a href=\"http://10.0.0.1/\">x</a>\n<td><input type=\"radio\" old\n</CENTER>\n";
const std::string kOtherPage = "<a href=\"http://10.0.0.1/IP_e.htm\">network</a>\n";

class WebPagesTest : public testing::SpoolerTest {
 protected:
  void WritePage(const std::string& name, const std::string& content) {
    WriteFile("ResidentFlash/WWW/" + name, content);
  }
  std::string Page(const std::string& name) { return ReadFile("ResidentFlash/WWW/" + name); }
};

// The names cover the choices RewriteSerialPages makes: index 3 can exclude a page, index 4
// selects the language, and "IP_e.htm" does not match the COM*.htm pattern at all.
TEST_F(WebPagesTest, SerialPagesByTheirNames) {
  Settings.baudRate = 19200;
  for (const char* name : {"COM_e.htm", "COM_r.htm", "COMmon.htm", "COMr.htm", "IP_e.htm"})
    WritePage(name, kSerialPage);
  RewriteSerialPages();
  EXPECT_EQ(Page("COM_e.htm"), RewriteSerialPageText(kSerialPage, Settings, PageLanguage::kEnglish));
  EXPECT_EQ(Page("COM_r.htm"), RewriteSerialPageText(kSerialPage, Settings, PageLanguage::kRussian))
      << "character 4 'r' makes a page Russian";
  // Here the 'r' is at index 3 and index 4 is '.', so the page counts as English.
  EXPECT_EQ(Page("COMr.htm"), RewriteSerialPageText(kSerialPage, Settings, PageLanguage::kEnglish));
  EXPECT_EQ(Page("COMmon.htm"), kSerialPage) << "a page with 'm' at character 3 is left alone";
  EXPECT_EQ(Page("IP_e.htm"), kSerialPage) << "not a serial-port page";
  EXPECT_TRUE(FileExists("temp9834.tmp")) << "the rewrite goes through the temporary file, which stays";
}

// The upper-case "IP" prefix selects the full network rewrite, with the language read at index 3;
// other names get only their links changed.
TEST_F(WebPagesTest, NetworkPagesAndLinksOfTheOthers) {
  CopyToField(Settings.ipAddress, "127.0.0.4");
  WritePage("IP_e.htm", kNetworkPage);
  WritePage("IP_r.htm", kNetworkPage);
  WritePage("default.htm", kOtherPage);
  WritePage("ip_x.htm", kOtherPage);  // names are compared with their case
  RewriteNetworkPages();
  EXPECT_EQ(Page("IP_e.htm"), RewriteNetworkPageText(kNetworkPage, Settings, PageLanguage::kEnglish));
  EXPECT_EQ(Page("IP_r.htm"), RewriteNetworkPageText(kNetworkPage, Settings, PageLanguage::kRussian));
  EXPECT_EQ(Page("default.htm"), "<a href=\"http://127.0.0.4/IP_e.htm\">network</a>\n");
  EXPECT_EQ(Page("ip_x.htm"), "<a href=\"http://127.0.0.4/IP_e.htm\">network</a>\n");
}

// An empty page reads as success with no bytes, so it still goes through the temporary file and
// comes back empty.
TEST_F(WebPagesTest, EmptyAndHugePagesComeThroughWhole) {
  CopyToField(Settings.ipAddress, "127.0.0.4");
  // 5 MiB exceeds the 4 MiB limit, so reading stops and nothing is copied back. The link at the
  // end would change if the page were rewritten after all.
  const std::string huge = std::string(5 * 1024 * 1024, 'x') + "http://10.0.0.1/";
  std::string large;
  while (large.size() < 200 * 1024) large += kOtherPage;
  WritePage("COM_e.htm", "");
  WritePage("IP_e.htm", "");
  WritePage("huge.htm", huge);
  WritePage("large.htm", large);
  RewriteSerialPages();
  RewriteNetworkPages();
  EXPECT_EQ(Page("COM_e.htm"), "");
  EXPECT_EQ(Page("IP_e.htm"), "");
  EXPECT_EQ(Page("huge.htm"), huge) << "a page above the size limit is left as it was";
  EXPECT_EQ(Page("large.htm"), RewriteLinksText(large, "127.0.0.4"));
  EXPECT_NE(Page("large.htm").find("http://127.0.0.4/", large.size() - 100), std::string::npos)
      << "links past the first 4,096 bytes are rewritten too";
}

// The pattern search finds no files, and the logo pages, opened by fixed names, fail to open
// before the temporary file is touched.
TEST_F(WebPagesTest, MissingFolderChangesNothing) {
  RewriteSerialPages();
  RewriteNetworkPages();
  RewriteLogoPages();
  EXPECT_FALSE(FileExists("ResidentFlash/WWW/COM_e.htm"));
}

TEST_F(WebPagesTest, LogoPagesFromTheList) {
  const std::string page =
      "<SELECT SINGLE NAME=\"group_e\">\n<OPTION value=\"1\" SELECTED> blank</OPTION>\n</SELECT>\n";
  WritePage("bitmaps_e.htm", page);
  WritePage("bitmaps_r.htm", page);
  Settings.logo = 0;
  RewriteLogoPages();
  // With logo 0 the option of value 1 is not selected: eight blanks replace SELECTED, so the line
  // keeps its length.
  EXPECT_EQ(Page("bitmaps_e.htm"),
            "<SELECT SINGLE NAME=\"group_e\">\n<OPTION value=\"1\"         > blank</OPTION>\n</SELECT>\n");
  EXPECT_EQ(Page("bitmaps_r.htm"), Page("bitmaps_e.htm"));
}

}  // namespace
}  // namespace spooler
