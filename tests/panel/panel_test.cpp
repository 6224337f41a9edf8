// The front panel's walks on a booted device: every top entry by keys and
// by the button in both languages, the settings they save, the menu at
// start-up, the feed of a short press and the settings report read back by
// OCR (tesseract).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/kernel/device_root.h"
#include "tests/panel/front_panel.h"

namespace panel_test {
namespace {

using namespace std::chrono_literals;
using boot_test::ReadFile;
using boot_test::RunningDevice;
using boot_test::WaitFor;

TEST_F(FrontPanel, KeysReachEveryTopEntryInBothLanguagesAndSaveTheSettings) {
  Boot();
  Key("MENU");
  ExpectScreen(TopLevel(kRussianTop, false, 0), "ru-top-0");
  // One key at a time: the menu reads the last key typed.
  for (int i = 1; i <= 13; ++i) {
    Key("{Down}");
    ExpectScreen(TopLevel(kRussianTop, false, i % 13), "ru-top-" + std::to_string(i % 13));
  }
  Key("{Up}");
  ExpectScreen(TopLevel(kRussianTop, false, 0), "ru-up-stays");

  Key("{Enter}");
  ExpectScreen(ChildLevel(u"Language", {u"English", u"Russian", u"cancel"}, false, 0), "ru-language");
  Key("{Enter}");
  ExpectScreen(TopLevel(kEnglishTop, true, 0), "en-top-0");
  EXPECT_EQ(IniValue(Ini(), "LANG"), "0");
  for (int i = 1; i <= 12; ++i) {
    Key("{Down}");
    ExpectScreen(TopLevel(kEnglishTop, true, i), "en-top-" + std::to_string(i));
  }

  // Cutting: PARTIAL is saved at once.
  for (int i = 0; i < 6; ++i) Key("{Up}"), std::this_thread::sleep_for(200ms);
  ExpectScreen(TopLevel(kEnglishTop, true, 6), "en-cutting");
  Key("{Enter}");
  ExpectScreen(ChildLevel(u"Cutting", {u"PARTIAL", u"FULL", u"Without CUT", u"cancel"}, true, 0),
               "en-cutting-1");
  Key("{Enter}");
  ExpectScreen(TopLevel(kEnglishTop, true, 6), "en-cutting-chosen");
  EXPECT_EQ(IniValue(Ini(), "CUTSHEETFEEDERMODE"), "2");

  // Network setup, DHCP disable, a typed address and one that is refused.
  for (int i = 0; i < 3; ++i) Key("{Up}"), std::this_thread::sleep_for(200ms);
  ExpectScreen(TopLevel(kEnglishTop, true, 3), "en-network");
  Key("{Enter}");
  ExpectScreen(ChildLevel(u"Network setup", {u"DHCP enable", u"DHCP disable", u"cancel"}, true, 0),
               "en-network-1");
  Key("{Down}");
  ExpectScreen(ChildLevel(u"Network setup", {u"DHCP enable", u"DHCP disable", u"cancel"}, true, 1),
               "en-dhcp");
  Key("{Enter}");
  std::this_thread::sleep_for(500ms);
  const std::string oldMask = IniValue(Ini(), "IPMASKA");
  Key("127.0.0.8");
  ExpectScreen(
      ThirdLevel(u"Network setup", u"DHCP disable",
                 {u"IP: 127.0.0.8", u"MASK: " + ce::text::WideFromUtf8(oldMask), u"GATE: ", u"cancel"}, true,
                 0),
      "en-ip-typed");
  Key("{Esc}");
  ExpectScreen(ChildLevel(u"Network setup", {u"DHCP enable", u"DHCP disable", u"cancel"}, true, 1),
               "en-back");
  Key("{Esc}");
  ExpectScreen(TopLevel(kEnglishTop, true, 3), "en-back-to-top");
  // Debug ON is saved at once; the typed address goes with it.
  for (int i = 0; i < 7; ++i) Key("{Down}"), std::this_thread::sleep_for(200ms);
  ExpectScreen(TopLevel(kEnglishTop, true, 10), "en-debug");
  Key("{Enter}");
  ExpectScreen(ChildLevel(u"Debug", {u"ON", u"OFF", u"cancel"}, true, 0), "en-debug-1");
  Key("{Enter}");
  ExpectScreen(TopLevel(kEnglishTop, true, 10), "en-debug-chosen");
  const std::string ini = Ini();
  EXPECT_EQ(IniValue(ini, "DEBUG"), "1");
  EXPECT_EQ(IniValue(ini, "IPADDRESS"), "127.0.0.8");
  EXPECT_EQ(IniValue(ini, "DHCP"), "0");
  EXPECT_EQ(IniValue(ini, "LANG"), "0");
  EXPECT_EQ(IniValue(ini, "CUTSHEETFEEDERMODE"), "2");

  Key("{Esc}");
  EXPECT_TRUE(WaitFor([&] { return TopLevel(kEnglishTop, true, 10).Differences(Save("closed")) > 1000; }, 30s,
                      "the main screen after Escape"));
}

// The dot rows of the feed of a short press as the text language computes
// it: ESC ESC "3" sets the line height to 1/16 inch with automatic spacing
// and feeds three lines; each line feed adds 1.2 line heights to the
// position, which is kept in the page memory's rows (384 a inch,
// truncated) and read back from them.
int ThreeLineFeedRows() {
  constexpr float kLineHeight = 0.0625f;
  int posY = 0;
  for (int line = 0; line < 3; ++line) {
    const float y = static_cast<float>(posY) * (1.0f / 384);
    const float posYInch = static_cast<float>(static_cast<double>(y) + 1.2 * kLineHeight);
    posY = static_cast<int>(posYInch * 384.0);
  }
  return posY;
}

// The roll (the paper not cut off yet) as the mechanism draws it.
bool ReadRoll(const RunningDevice& device, int* rows, Image* pixels) {
  std::string output;
  device.Command({"panel", "paper"}, &output);
  std::smatch m;
  if (!std::regex_search(output, m, std::regex("\"file\":\"([^\"]+)\""))) {
    *rows = 0;
    pixels->clear();
    return output.find("\"file\":null") != std::string::npos;
  }
  int width = 0;
  return ReadPngFile(m[1], &width, rows, pixels) && width == 576;
}

// Each short press feeds three lines, the same every time: the roll grows
// by the band of the feed as the text language computes it and the one
// blank line the driver sends past every band shorter than a page, all of
// it blank, nothing is cut, and the odometer counts the band.
TEST_F(FrontPanel, AShortPressFeedsExactlyThreeLines) {
  Boot();
  const int band = ThreeLineFeedRows();
  ASSERT_EQ(band, 84);  // 28.8, 56.8 and 84.8 rows, each truncated
  // A press while a job prints feeds nothing: wait until the start is done.
  WaitForPaperAtRest();
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    int rows0 = 0, rows1 = 0;
    Image roll0, roll1;
    long lines = 0, pieces0 = 0, pieces1 = 0;
    ASSERT_TRUE(ReadRoll(device, &rows0, &roll0));
    PaperCounts(&lines, &pieces0);
    const long sumLen0 = std::stol("0" + IniValue(Ini(), "SUMLEN"));
    ShortPress();
    ASSERT_TRUE(WaitFor(
        [&] {
          PaperCounts(&lines, &pieces1);
          return lines > rows0;
        },
        30s, "a feed"));
    WaitForPaperAtRest();
    ASSERT_TRUE(ReadRoll(device, &rows1, &roll1));
    EXPECT_EQ(rows1 - rows0, band + 1);
    EXPECT_EQ(std::stol("0" + IniValue(Ini(), "SUMLEN")) - sumLen0, band);
    PaperCounts(&lines, &pieces1);
    EXPECT_EQ(pieces1, pieces0) << "a feed cuts nothing";
    // The rows of the roll before the feed are still there; the new ones are blank.
    ASSERT_GE(roll1.size(), roll0.size());
    EXPECT_TRUE(std::equal(roll0.begin(), roll0.end(), roll1.begin()));
    EXPECT_EQ(std::count(roll1.begin() + static_cast<long>(roll0.size()), roll1.end(), 0xFFFFFFu),
              static_cast<long>(roll1.size() - roll0.size()));
  }
}

// Every top entry by the button, in Russian (as the device starts) and in
// English, which the button chooses on the way: a long press opens the menu,
// short presses walk, a long press chooses, held on it leaves the menu.
TEST_F(FrontPanel, TheButtonWalksEveryTopEntryInBothLanguages) {
  Boot();
  WaitForPaperAtRest();
  // Held: the menu is up within two seconds and a little drawing time.
  const auto pressed = std::chrono::steady_clock::now();
  Panel({"button", "press"});
  ExpectScreen(TopLevel(kRussianTop, false, 0), "button-menu");
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 3s);
  Panel({"button", "release"});
  const struct {
    bool english;
    const std::vector<std::u16string>& top;
    const char* lang;
  } languages[] = {{false, kRussianTop, "1"}, {true, kEnglishTop, "0"}};
  for (const auto& language : languages) {
    const std::string name = language.english ? "en" : "ru";
    SCOPED_TRACE(name);
    // The menu watches a released long press for 200 ms before the next press.
    std::this_thread::sleep_for(500ms);
    for (int i = 1; i <= 13; ++i) {
      ShortPress();
      ExpectScreen(TopLevel(language.top, language.english, i % 13),
                   name + "-button-top-" + std::to_string(i % 13));
    }
    // A long press chooses "Language".
    Panel({"button", "hold", "2.5"});
    ExpectScreen(ChildLevel(u"Language", {u"English", u"Russian", u"cancel"}, language.english, 0),
                 name + "-button-language");
    EXPECT_EQ(IniValue(Ini(), "LANG"), language.lang);
    if (!language.english) {
      // And another "English": the menu in English, saved. (The hold check
      // after a long press reads the button every 200 ms: a press that
      // follows the release sooner would pass for the same hold.)
      std::this_thread::sleep_for(500ms);
      Panel({"button", "hold", "2.5"});
      ExpectScreen(TopLevel(kEnglishTop, true, 0), "en-button-menu");
    }
  }
  EXPECT_EQ(IniValue(Ini(), "LANG"), "0");
  // Held on two seconds more after choosing, the menu is left.
  std::this_thread::sleep_for(500ms);
  Panel({"button", "hold", "5"});
  EXPECT_TRUE(WaitFor([&] { return !MenuShown(); }, 30s, "the main screen after the hold"));
  ExpectSpoolerUnharmed();
}

// Held while the printer is opened at start-up, the button opens the menu
// there, before the start is finished (the start line comes after it); held
// on, the long press chooses "Language" and two seconds more leave the menu
// with a form feed, and the start goes on. Afterwards the menu opens as
// ever.
TEST_F(FrontPanel, TheButtonHeldAtStartUpOpensTheMenuBeforeTheStartGoesOn) {
  const std::string missing = boot_test::MissingPrograms({"ploven-device", "wd_k", "KSpooler"});
  if (!missing.empty()) FAIL() << missing;
  ASSERT_TRUE(device.Start());
  ce::host::SetDeviceRoot(device.root());
  // The mechanism answers long before the spooler opens the printer.
  ASSERT_TRUE(WaitFor([&] { return PanelSocket("button press"); }, 60s, "the mechanism"));
  const Drawing top = TopLevel(kRussianTop, false, 0);
  const Drawing language = ChildLevel(u"Language", {u"English", u"Russian", u"cancel"}, false, 0);
  bool languageSeen = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        const Image screen = Save("startup-menu");
        languageSeen = language.Differences(screen) == 0;
        return languageSeen || top.Differences(screen) == 0;
      },
      120s, "the menu at start-up"));
  const auto starts = [&] {
    int n = 0;
    for (const boot_test::LogLine& line : device.EventLog()) n += line.code == "STRT";
    return n;
  };
  EXPECT_EQ(starts(), 0) << "the start went on with the menu open";
  if (!languageSeen) ExpectScreen(language, "startup-language");
  ASSERT_TRUE(device.WaitForStart(1));
  ASSERT_TRUE(PanelSocket("button release"));
  bootSpooler_ = device.SpoolerPids();
  bootKeys_ = IniKeys(Ini());
  EXPECT_EQ(bootSpooler_.size(), 1u);
  // The form feed of the hold: one cut piece.
  EXPECT_TRUE(WaitFor([&] { return Pieces().size() == 1; }, 60s, "the piece of the form feed"));
  EXPECT_EQ(IniValue(Ini(), "LANG"), "1") << "nothing was chosen in the language list";

  WaitForPaperAtRest();
  Key("MENU");
  ExpectScreen(top, "startup-menu-again");
  Key("{Down}");
  ExpectScreen(TopLevel(kRussianTop, false, 1), "startup-menu-down");
  LeaveMenu();
  ExpectSpoolerUnharmed();
}

TEST_F(FrontPanel, TheSettingsReportIsPrintedAfterTheMenuAndReadsBackByOcr) {
  Boot();
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Russian");
    Key("MENU");
    ExpectScreen(TopLevel(kRussianTop, false, 0), "report-menu");
    if (english) {
      Key("{Enter}");
      ExpectScreen(ChildLevel(u"Language", {u"English", u"Russian", u"cancel"}, false, 0), "report-language");
      Key("{Enter}");
      ExpectScreen(TopLevel(kEnglishTop, true, 0), "report-en");
    }
    const std::vector<std::u16string>& top = english ? kEnglishTop : kRussianTop;
    for (int i = 1; i <= 8; ++i) {
      Key("{Down}");
      ExpectScreen(TopLevel(top, english, i), "report-top");
    }
    const size_t before = Pieces().size();
    Key("{Enter}");
    ASSERT_TRUE(WaitFor([&] { return Pieces().size() >= before + 1; }, 60s, "the report on paper"));
    // The report may take more than one piece: wait until no new one comes.
    for (size_t seen = 0; seen != Pieces().size();) {
      seen = Pieces().size();
      std::this_thread::sleep_for(3s);
    }
    std::string read;
    const std::vector<std::string> pieces = Pieces();
    for (size_t i = before; i < pieces.size(); ++i) {
      const std::string text = device.root() + "/../report";
      const std::string command = std::string("tesseract ") + pieces[i] + " " + text + " -l " +
                                  (english ? "eng" : "rus+eng") + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      read += ReadFile(text + ".txt");
    }
    const std::string ini = Ini();
    for (const std::string& value :
         {IniValue(ini, "PARITY"), std::string("PLOVEN-600"), IniValue(ini, "IPADDRESS")})
      EXPECT_NE(read.find(value), std::string::npos) << value << " not read in:\n" << read;
    // The reader may take a digit twice: the rate read is the setting's within one character.
    std::smatch rate;
    ASSERT_TRUE(
        std::regex_search(read, rate, std::regex(english ? "Baudrate=([0-9]+)" : "Скорость=([0-9]+)")))
        << read;
    EXPECT_LE(EditDistance(rate[1].str(), IniValue(ini, "BAUDRATE")), 1) << rate[1].str();
    EXPECT_NE(read.find(english ? "Baudrate" : "Скорость"), std::string::npos) << read;
    EXPECT_NE(read.find(english ? "LANGUAGE=ENGLISH" : "LANGUAGE=RUSSIAN"), std::string::npos) << read;
    // The next MENU finds the main screen again.
    ASSERT_TRUE(WaitFor([&] { return TopLevel(top, english, 8).Differences(Save("report-closed")) > 1000; },
                        30s, "the main screen after the report"));
  }
}

}  // namespace
}  // namespace panel_test
