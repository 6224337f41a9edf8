// The page rewrites as text: which option a setting marks, the two
// languages' blocks, links, the 4,096-byte head and the logo page.
#include "spooler/webadmin/page_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/text_codec.h"

namespace spooler {
namespace {

// Splits at each '\n' and drops it. A newline at the very end starts no further element, so
// "a\n\n" gives "a" and "", and an empty text gives no lines; the line counts and the final ""
// entries expected below depend on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The option values marked "selected" in a block, in order.
std::vector<std::string> Selected(const std::string& block) {
  std::vector<std::string> values;
  // The pattern wants exactly one space between the quoted value and "selected" and nothing more
  // before ">", so an unmarked option is passed over and only the text between the quotes is
  // captured.
  const std::regex option("<option value='([^']*)' selected>");
  for (std::sregex_iterator it(block.begin(), block.end(), option), end; it != end; ++it)
    values.push_back((*it)[1]);
  return values;
}

// Sets only the five serial fields; everything else stays as a new SettingsModel has it. Parity,
// stop bits and flow control are texts, so a case can pass values that no option of the form
// carries.
SettingsModel Serial(int baud, int bits, const char* parity, const char* stop, const char* flow) {
  SettingsModel s;
  s.baudRate = baud;
  s.bits = bits;
  CopyToField(s.parity, parity);
  CopyToField(s.stopBits, stop);
  CopyToField(s.flowControl, flow);
  return s;
}

// One row of the marking table. `selected` holds the expected values in the order of the block:
// baud rate, bits, parity, stop bits, flow control. A setting that matches no option is simply
// absent from the list, so such a row has four entries instead of five.
struct MarkCase {
  const char* what;
  SettingsModel settings;
  std::vector<std::string> selected;
};

// A value outside the lists leaves its select without a mark; there is no fallback to a default.
// Flow control differs: both an empty text and "NO FLOW CONTROL" must mark NONE.
TEST(SerialBlock, MarksTheOptionsOfTheSettings) {
  const MarkCase cases[] = {
      {"the form's own choice",
       Serial(19200, 7, "EVEN", "1.5", "XON/XOFF"),
       {"19200", "7", "EVEN", "1.5", "XON/XOFF"}},
      {"a baud rate the list lacks marks no rate",
       Serial(1200, 8, "NONE", "1", "RTS/CTS"),
       {"8", "NONE", "1", "RTS/CTS"}},
      {"the menu's \"1,5\" matches no stop-bit option",
       Serial(9600, 8, "ODD", "1,5", ""),
       {"9600", "8", "ODD", "NONE"}},
      {"no flow control, as the menu stores it, is the 'none' option",
       Serial(2400, 8, "SPACE", "2", "NO FLOW CONTROL"),
       {"2400", "8", "SPACE", "2", "NONE"}},
      {"bits other than 7 and 8 mark nothing",
       Serial(115200, 5, "MARK", "1", "DTR/DSR"),
       {"115200", "MARK", "1", "DTR/DSR"}},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The same list is expected from both languages, because only the visible texts may differ,
    // not the values that the form sends back.
    EXPECT_EQ(Selected(SerialSettingsBlock(c.settings, PageLanguage::kEnglish)), c.selected);
    EXPECT_EQ(Selected(SerialSettingsBlock(c.settings, PageLanguage::kRussian)), c.selected);
  }
}

TEST(SerialBlock, RussianBlockDiffersInItsLineOrderAndTexts) {
  // The empty flow control makes NONE the marked option, which the check of russian[58] relies on.
  const SettingsModel s = Serial(9600, 8, "NONE", "1", "");
  const std::vector<std::string> english = Lines(SerialSettingsBlock(s, PageLanguage::kEnglish));
  const std::vector<std::string> russian = Lines(SerialSettingsBlock(s, PageLanguage::kRussian));
  ASSERT_EQ(english.size(), 67u);
  ASSERT_EQ(russian.size(), 66u);
  EXPECT_EQ(english[0], "  <select name=\"Baudrate_e\">");
  EXPECT_EQ(russian[0], "  <select name=\"Baudrate_r\">");
  // Lines 52 and 53 (from 1): "<tr>" then empty in English, the other way round in Russian.
  EXPECT_EQ(english[51], "<tr>");
  EXPECT_EQ(english[52], "");
  EXPECT_EQ(russian[51], "");
  EXPECT_EQ(russian[52], "<tr>");
  EXPECT_EQ(english[54], "  Flow control:");
  // The block's bytes are in code page 1251 while this source's literals are UTF-8, so Russian
  // lines are converted before comparing. Plain ASCII lines have the same bytes in both and are
  // compared directly.
  EXPECT_EQ(ce::text::Utf8FromCp1251(russian[54]), "  Управление потоком:");
  EXPECT_EQ(ce::text::Utf8FromCp1251(russian[58]), "    <option value='NONE' selected>нет контроля</option>");
  // English ends with an empty line, "</table>" and an empty line; Russian without the first.
  EXPECT_EQ(std::vector<std::string>(english.end() - 3, english.end()),
            (std::vector<std::string>{"", "</table>", ""}));
  EXPECT_EQ(std::vector<std::string>(russian.end() - 2, russian.end()),
            (std::vector<std::string>{"</table>", ""}));
  // Everything else is the same.
  for (int i : {1, 8, 17, 28, 42, 47, 60, 63}) EXPECT_EQ(english[i], russian[i]) << "line " << i + 1;
}

// The marker stands behind two spaces of indentation, and "old options" lies between it and
// "</CENTER>", so the test can tell both what is replaced and where the cut begins.
const std::string kSerialPage =
    "<html><body>\n<CENTER>\n<table>\n<tr><td>\n  <select name=\"Baudrate_e\">\n  old options\n"
    "</table>\n</CENTER>\n<p>after</p>\n</body></html>\n";

TEST(SerialPage, BlockReplacesMarkerToCenterEnd) {
  const SettingsModel s = Serial(19200, 7, "EVEN", "1", "NONE");
  const std::string page = RewriteSerialPageText(kSerialPage, s, PageLanguage::kEnglish);
  // The search includes the two spaces, so the untouched part is compared only up to the
  // indentation and not up to the marker itself.
  const std::size_t marker = kSerialPage.find("  <select");  // the block brings its own indentation
  EXPECT_EQ(page.substr(0, marker), kSerialPage.substr(0, marker));
  EXPECT_EQ(page.find("old options"), std::string::npos);
  EXPECT_NE(page.find(SerialSettingsBlock(s, PageLanguage::kEnglish) + "</CENTER>\n<p>after</p>"),
            std::string::npos);
  // The block starts with two spaces of its own. If the page's spaces before the marker were kept
  // as well, each rewrite would push the select two columns further, and this comparison would
  // fail.
  EXPECT_EQ(RewriteSerialPageText(page, s, PageLanguage::kEnglish), page)
      << "a second rewrite changes nothing";
}

TEST(SerialPage, EdgesOfThePage) {
  const SettingsModel s = Serial(9600, 8, "NONE", "1", "");
  const std::string block = SerialSettingsBlock(s, PageLanguage::kEnglish);
  // The marker stops before the "_e" or "_r" of the name, so one search serves the pages of both
  // languages.
  const std::string marker = "<select name=\"Baudrate";
  struct Case {
    const char* what;
    std::string page;
    std::string expected;
  };
  // The marker is 22 bytes long, so the filler is 4,074 bytes and the marker takes offsets 4,074
  // to 4,095, the last ones inside the head. One more "x" moves its final byte to offset 4,096,
  // and the search must then miss it.
  const std::string filler(4096 - marker.size(), 'x');
  // With 10,000 bytes after the form, a rewrite that returned only the head would lose most of the
  // tail and fail the comparison.
  const std::string tail(10000, 'y');
  const Case cases[] = {
      {"an empty page stays empty", "", ""},
      {"a page without the marker stays as it was", "<html>no form</html>\n", "<html>no form</html>\n"},
      {"without </CENTER> after the marker the page ends with the block", "head" + marker + "_e\">\nrest\n",
       "head" + block},
      {"a marker that ends exactly at byte 4,096 is found", filler + marker + "</CENTER>" + tail,
       filler + block + "</CENTER>" + tail},
      {"a marker across the 4,096-byte edge is not: the page stays whole",
       filler + "x" + marker + "</CENTER>" + tail, filler + "x" + marker + "</CENTER>" + tail},
      {"a page longer than 4,096 bytes keeps its end", marker + "</CENTER>" + tail,
       block + "</CENTER>" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RewriteSerialPageText(c.page, s, PageLanguage::kEnglish), c.expected);
  }
}

// Sets only the network fields. `dhcp` is 0 for a static address, and any other value means a
// dynamic one.
SettingsModel Network(int dhcp, const char* address, const char* mask, const char* gate) {
  SettingsModel s;
  s.dhcp = dhcp;
  CopyToField(s.ipAddress, address);
  CopyToField(s.ipMask, mask);
  CopyToField(s.ipGate, gate);
  return s;
}

TEST(AddressBlock, StaticAndDynamicInBothLanguages) {
  const std::string staticEnglish =
      AddressBlock(Network(0, "127.0.0.5", "255.0.0.0", "127.0.0.1"), PageLanguage::kEnglish);
  // The whole block is compared, spacing included. The nine spaces in the first radio line take
  // the place of " checked ", so both radio lines keep their length whichever of them is chosen.
  EXPECT_EQ(staticEnglish,
            "<td><input type=\"radio\" name=\"DHCP_enable_e\"         onClick=\"Dyn()\"><td> Dynamic "
            "IP-address<br>\n"
            "<tr>\n"
            "<td><input type=\"radio\" name=\"DHCP_enable_e\" checked onClick=\"Sta()\"><td> Static  "
            "IP-address<br>\n"
            "</table>\n\n\n<table>\n<tr>\n"
            "<td>IP-address:</td><td> <input type=\"text\" name=\"IPaddress\" value=\"127.0.0.5\"><br></td>\n"
            "<tr>\n"
            "<td>Mask:   </td><td> <input type=\"text\" name=\"Maska\" value=\"255.0.0.0\"><br></td>\n"
            "<tr>\n"
            "<td>Gate:    </td><td> <input type=\"text\" name=\"Gate\" value=\"127.0.0.1\"><br></td>\n"
            "</table>\n");
  const std::string dynamicRussian = ce::text::Utf8FromCp1251(
      AddressBlock(Network(1, "127.0.0.1", "255.0.0.0", ""), PageLanguage::kRussian));
  EXPECT_NE(
      dynamicRussian.find("name=\"DHCP_enable_r\" checked onClick=\"Dyn()\"><td> Динамический IP-адрес<br>"),
      std::string::npos);
  EXPECT_NE(
      dynamicRussian.find("name=\"DHCP_enable_r\"         onClick=\"Sta()\"><td> Статический  IP-адрес<br>"),
      std::string::npos);
  // With DHCP on, the input carries "disabled" after its value, and an empty gateway still gives
  // value="" rather than dropping the attribute. The static block above has no "disabled".
  EXPECT_NE(dynamicRussian.find(
                "<td>Шлюз:    </td><td> <input type=\"text\" name=\"Gate\" value=\"\" disabled><br></td>"),
            std::string::npos);
}

TEST(AddressBlock, ASettingCannotAddMarkup) {
  // The address begins with a quote and ">", which would close the value attribute and the input
  // tag if written as they are. The second check makes sure that the text is kept as entities and
  // not just removed.
  const std::string block =
      AddressBlock(Network(0, "\"><script>x</script>", "255.0.0.0", "1.1.1.1"), PageLanguage::kEnglish);
  EXPECT_EQ(block.find("<script>"), std::string::npos);
  EXPECT_NE(block.find("value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""), std::string::npos);
}

TEST(NetworkPage, FirstLinkAndAddressBlock) {
  const SettingsModel s = Network(0, "127.0.0.7", "255.0.0.0", "127.0.0.1");
  const std::string block = AddressBlock(s, PageLanguage::kEnglish);
  // A shortened old block: it begins with the text that marks the address block and has no
  // "</CENTER>", so each case decides for itself whether an end follows.
  const std::string radio = "<td><input type=\"radio\" name=\"DHCP_enable_e\" checked>\n</table>\n";
  struct Case {
    const char* what;
    std::string page;
    std::string expected;
  };
  // The link and the block are handled in turn, and the third case shows that they are not
  // independent: a numeric host with no '/' after it stops the whole rewrite, so even the radio
  // marker that follows stays as it was. A named host is only skipped, and its page still gets a
  // new block.
  const Case cases[] = {
      {"a numeric host gets the device address, the block is regenerated",
       "<a href=\"http://10.1.2.3/x\">\n" + radio + "</CENTER>end",
       "<a href=\"http://127.0.0.7/x\">\n" + block + "</CENTER>end"},
      {"a host that begins with a letter is left alone", "see http://device/ here\n" + radio + "</CENTER>",
       "see http://device/ here\n" + block + "</CENTER>"},
      {"a numeric host without a '/' after it: the page is left as it is",
       "http://10.1.2.3 <td><input type=\"radio\" checked>",
       "http://10.1.2.3 <td><input type=\"radio\" checked>"},
      {"no link and no radio marker: unchanged", "<html></html>", "<html></html>"},
      {"no </CENTER>: the page ends with the block", radio, block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RewriteNetworkPageText(c.page, s, PageLanguage::kEnglish), c.expected);
  }
}

TEST(Links, EveryNumericLinkOfEachPiece) {
  struct Case {
    const char* what;
    std::string page;
    std::string expected;
  };
  const std::string edge(4096 - 10, '.');
  const Case cases[] = {
      {"numeric hosts are replaced, named ones kept",
       "<a href=\"http://10.0.0.1/a\">1</a> <a href=\"http://host/b\">2</a> http://192.168.1.1:80/c",
       "<a href=\"http://127.0.0.9/a\">1</a> <a href=\"http://host/b\">2</a> http://127.0.0.9/c"},
      {"a numeric host takes everything up to the next '/', wherever it is",
       "http://10.0.0.1/a then http://10.0.0.2 and http://host end",
       "http://127.0.0.9/a then http://127.0.0.9//host end"},
      {"the '/' that ends a host may be far away", "http://10.0.0.1 end", "http://10.0.0.1 end"},
      {"a link split between two pieces is left as it is", edge + "http://10.0.0.1/x",
       edge + "http://10.0.0.1/x"},
      {"an empty page", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RewriteLinksText(c.page, "127.0.0.9"), c.expected);
  }
}

// The doubled backslashes of the literal leave two in the page itself, where the script needs them
// as an escape. The entry "9" with OLD.bmp appears in both the script and the select list, so a
// part that was not regenerated would show.
const char kLogoPage[] =
    "<script>\n"
    "function Preload()\n"
    "{\n"
    "  img = new Image();\n"
    "  img.src = \"LOGOs\\\\blank.bmp\";\n"
    "}\n"
    "function ShowLogo()\n"
    "{\n"
    "  if(document.bitmaps.group_e.value == \"1\")\n"
    "    document.logo.src=\"LOGOs\\\\blank.bmp\";\n"
    "  if(document.bitmaps.group_e.value == \"9\")\n"
    "    document.logo.src=\"LOGOs\\\\OLD.bmp\";\n"
    "}\n"
    "</script>\n"
    "<SELECT SINGLE NAME=\"group_e\">\n"
    "<OPTION value=\"1\" SELECTED> blank</OPTION>\n"
    "<OPTION value=\"9\"> OLD</OPTION>\n"
    "</SELECT>\n"
    "after\n";

TEST(LogoPage, ListOfThreeInByteOrder) {
  // This is byte order, not number order: LOGO1.bmp comes before LOGO10.bmp because '.' is less
  // than '0', and LOGO10.bmp before LOGO2.bmp because '1' is less than '2'.
  const char names[3][32] = {"LOGO1.bmp", "LOGO10.bmp", "LOGO2.bmp"};
  // Choice 1 is the blank image and the names follow from 2, so logo n is names[n - 2]: logo 3 is
  // names[1], LOGO10.bmp. That name must appear as the preloaded image and as the selected option.
  // The options show names without ".bmp", and nine spaces stand in for " SELECTED" where it is
  // missing.
  const std::string page = RewriteLogoPageText(kLogoPage, 3, names, 3, PageLanguage::kEnglish);
  EXPECT_EQ(page,
            "<script>\n"
            "function Preload()\n"
            "{\n"
            "  img = new Image();\n"
            "  img.src = \"LOGOs\\\\LOGO10.bmp\";\n"
            "}\n"
            "function ShowLogo()\n"
            "{\n"
            "  if(document.bitmaps.group_e.value == \"1\")\n"
            "    document.logo.src=\"LOGOs\\\\blank.bmp\";\n"
            "  if(document.bitmaps.group_e.value == \"2\")\n"
            "    document.logo.src=\"LOGOs\\\\LOGO1.bmp\";\n"
            "  if(document.bitmaps.group_e.value == \"3\")\n"
            "    document.logo.src=\"LOGOs\\\\LOGO10.bmp\";\n"
            "  if(document.bitmaps.group_e.value == \"4\")\n"
            "    document.logo.src=\"LOGOs\\\\LOGO2.bmp\";\n"
            "}\n"
            "</script>\n"
            "<SELECT SINGLE NAME=\"group_e\">\n"
            "<OPTION value=\"1\"         > blank</OPTION>\n"
            "<OPTION value=\"2\"         > LOGO1</OPTION>\n"
            "<OPTION value=\"3\" SELECTED> LOGO10</OPTION>\n"
            "<OPTION value=\"4\"         > LOGO2</OPTION>\n"
            "</SELECT>\n"
            "after\n");
  EXPECT_EQ(RewriteLogoPageText(page, 3, names, 3, PageLanguage::kEnglish), page)
      << "a second rewrite changes nothing";
}

TEST(LogoPage, LogoZeroSelectsNothingAndShowsBlank) {
  const char names[1][32] = {"LOGO1.bmp"};
  // The choices are numbered from 1, so 0 matches no option; the preloaded image must then be
  // blank.bmp, and the "SELECTED" that the page had before must be gone.
  const std::string page = RewriteLogoPageText(kLogoPage, 0, names, 1, PageLanguage::kEnglish);
  EXPECT_EQ(page.find("SELECTED"), std::string::npos);
  EXPECT_NE(page.find("  img.src = \"LOGOs\\\\blank.bmp\";\n"), std::string::npos);
}

TEST(LogoPage, RussianPageAnswersToItsOwnGroup) {
  const char names[1][32] = {"LOGO1.bmp"};
  std::string russian = kLogoPage;
  // Each pass replaces one "group_e" with a text of the same length. The replacement does not
  // contain the search text, so the loop ends when none is left.
  for (std::size_t at; (at = russian.find("group_e")) != std::string::npos;)
    russian.replace(at, 7, "group_r");
  // With a single name, logo 2 is the last choice, names[0].
  const std::string page = RewriteLogoPageText(russian, 2, names, 1, PageLanguage::kRussian);
  EXPECT_NE(page.find("  if(document.bitmaps.group_r.value == \"2\")\n"), std::string::npos);
  EXPECT_EQ(page.find("OLD"), std::string::npos);
  // The English rules leave a Russian page's script as it is.
  EXPECT_NE(RewriteLogoPageText(russian, 2, names, 1, PageLanguage::kEnglish).find("OLD.bmp"),
            std::string::npos);
}

TEST(LogoPage, FileNamesCannotAddMarkup) {
  // The name holds both a tag and a quote. The option must show it without ".bmp" and with
  // entities, while the search for "<b>" covers the whole page, script included.
  const char names[1][32] = {"LOGO<b>\".bmp"};
  const std::string page = RewriteLogoPageText(kLogoPage, 2, names, 1, PageLanguage::kEnglish);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("> LOGO&lt;b&gt;&quot;</OPTION>"), std::string::npos);
}

}  // namespace
}  // namespace spooler
