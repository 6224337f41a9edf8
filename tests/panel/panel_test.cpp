// The front panel of a booted device, driven as an operator drives it: the
// keyboard (`ploven-device keys`) and the button (`ploven-device panel
// button ...`). After each step the saved screen is compared pixel for pixel
// with the drawing the menu must show, made here from the menu's places
// (title at 2,2; lines 11 pixels apart from y = 20; the arrow six columns
// wide) and the status screen's fonts. The settings a step saves are read
// back from CFG.ini, the paper from the roll and the cut pieces, and the
// settings report from its paper by OCR (tesseract).
//
// PLOVEN_PANEL_TEST_OUT=DIR keeps the saved screens in DIR for a look.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/gdi/font_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/device_root.h"
#include "tests/boot/running_device.h"

namespace panel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boot_test::ReadFile;
using boot_test::RunningDevice;
using boot_test::WaitFor;

constexpr std::uint32_t kGrey = 0xD0D0D0;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

const std::vector<std::u16string> kEnglishTop = {u"Language",
                                                 u"Exit",
                                                 u"Com-port setup",
                                                 u"Network setup",
                                                 u"LOGO",
                                                 u"Brightness ",
                                                 u"Cutting",
                                                 u"End paper sensor",
                                                 u"Print current param",
                                                 u"Set default param",
                                                 u"Debug",
                                                 u"Long testing",
                                                 u"Exit"};
const std::vector<std::u16string> kRussianTop = {u"Language",
                                                 u"Выход из меню",
                                                 u"Установки COM-порта",
                                                 u"Установки TCP/IP",
                                                 u"LOGO",
                                                 u"Яркость печати",
                                                 u"Отрезка",
                                                 u"Датчик конца бумаги",
                                                 u"Печать текущих настроек",
                                                 u"Установки по умолчанию",
                                                 u"Отладка",
                                                 u"Тестовый прогон",
                                                 u"Выход из меню"};

using Image = std::vector<std::uint32_t>;

bool ReadPng(const std::string& path, Image* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  if (image.width != kWidth || image.height != kHeight) return false;
  out->resize(rgb.size() / 3);
  for (std::size_t i = 0; i < out->size(); ++i)
    (*out)[i] = (std::uint32_t{rgb[3 * i]} << 16) | (std::uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  return true;
}

ce::testing::TextInk Render(const std::u16string& text, int heightDelta) {
  return ce::testing::RenderScreenText(text, heightDelta);
}

// The screen the menu must show: grey, the title, the lines, the arrow.
class Drawing {
 public:
  explicit Drawing(bool english) : pixels_(kWidth * kHeight, kGrey), care_(kWidth * kHeight, true) {
    Text(english ? u"MENU:" : u"МЕНЮ:", 2, 2, 0);
  }
  void Text(const std::u16string& text, int x, int y, int heightDelta = 5) {
    const ce::testing::TextInk ink = Render(text, heightDelta);
    for (int dy = 0; dy < ink.height; ++dy)
      for (int dx = 0; dx < ink.width; ++dx)
        if (x + dx < kWidth && y + dy < kHeight) {
          pixels_[(y + dy) * kWidth + x + dx] = ink.ink[dy * ink.width + dx] ? kWhite : kGrey;
          care_[(y + dy) * kWidth + x + dx] = true;
        }
    // A glyph's ink may reach one column past its advance (an 'r'): that
    // column is the text's, not the menu's.
    for (int dy = 0; dy < ink.height && y + dy < kHeight; ++dy)
      if (x + ink.width < kWidth) care_[(y + dy) * kWidth + x + ink.width] = false;
  }
  void Arrow(int level) {
    for (int i = 0; i < 6; ++i)
      for (int y = 20 + 11 * level + i; y <= 32 + 11 * level - i; ++y) {
        pixels_[y * kWidth + 10 * level + i] = kWhite;
        care_[y * kWidth + 10 * level + i] = true;
      }
  }
  const Image& pixels() const { return pixels_; }
  // Pixels of the screen that differ from the drawing where it matters.
  int Differences(const Image& screen) const {
    if (screen.size() != pixels_.size()) return -1;
    int n = 0;
    for (std::size_t i = 0; i < screen.size(); ++i) n += care_[i] && screen[i] != pixels_[i];
    return n;
  }
  int FirstDifference(const Image& screen) const {
    for (std::size_t i = 0; i < screen.size() && i < pixels_.size(); ++i)
      if (care_[i] && screen[i] != pixels_[i]) return static_cast<int>(i);
    return -1;
  }

 private:
  Image pixels_;
  std::vector<bool> care_;
};

// Level 0 with the cursor on entry `cursor` of `top`.
Drawing TopLevel(const std::vector<std::u16string>& top, bool english, int cursor) {
  Drawing d(english);
  for (int i = 0; i < 5 && cursor + i < static_cast<int>(top.size()); ++i)
    d.Text(top[cursor + i], 10, 20 + 11 * i);
  d.Arrow(0);
  return d;
}

// Level 1: the top entry and its children from the child cursor on.
Drawing ChildLevel(const std::u16string& top, const std::vector<std::u16string>& children, bool english,
                   int cursor) {
  Drawing d(english);
  d.Text(top, 10, 20);
  for (int i = 0; i < 5 && cursor + i < static_cast<int>(children.size()); ++i)
    d.Text(children[cursor + i], 20, 31 + 11 * i);
  d.Arrow(1);
  return d;
}

Drawing ThirdLevel(const std::u16string& top, const std::u16string& child,
                   const std::vector<std::u16string>& lines, bool english, int cursor) {
  Drawing d(english);
  d.Text(top, 10, 20);
  d.Text(child, 20, 31);
  for (int i = 0; i < 5 && cursor + i < static_cast<int>(lines.size()); ++i)
    d.Text(lines[cursor + i], 30, 42 + 11 * i);
  d.Arrow(2);
  return d;
}

// The value of a key of CFG.ini ("" when absent).
std::string IniValue(const std::string& ini, const std::string& key) {
  std::smatch m;
  const std::regex line("(^|\n)" + key + "=([^\r\n]*)");
  return std::regex_search(ini, m, line) ? m[2].str() : "";
}

int EditDistance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

class FrontPanel : public ::testing::Test {
 protected:
  void Boot(const std::vector<std::string>& options = {}) {
    const std::string missing = boot_test::MissingPrograms({"ploven-device", "wd_k", "KSpooler"});
    if (!missing.empty()) FAIL() << missing;
    ASSERT_TRUE(device.Start(options));
    ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
    ce::host::SetDeviceRoot(device.root());
  }

  Image Save(const std::string& name) {
    const char* keep = std::getenv("PLOVEN_PANEL_TEST_OUT");
    const std::string path =
        keep != nullptr ? std::string(keep) + "/" + name + ".png" : device.root() + "/../" + name + ".png";
    Image image;
    std::string error;
    if (ce::host::SaveScreenPng(path, &error)) ReadPng(path, &image);
    return image;
  }

  // Waits until the screen shows exactly the drawing.
  void ExpectScreen(const Drawing& drawing, const std::string& name,
                    std::source_location where = std::source_location::current()) {
    SCOPED_TRACE(::testing::Message() << where.file_name() << ":" << where.line() << " " << name);
    int wrong = -1;
    const bool shown = WaitFor(
        [&] {
          wrong = drawing.Differences(Save(name));
          return wrong == 0;
        },
        30s, name, where);
    const int first = drawing.FirstDifference(Save(name));
    EXPECT_TRUE(shown) << wrong << " pixels differ from the expected drawing, the first at ("
                       << first % kWidth << ", " << first / kWidth << ")";
  }

  void Key(const std::string& keys) {
    std::string output;
    ASSERT_EQ(device.Command({"keys", keys}, &output), 0) << output;
  }
  void Panel(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"panel"};
    args.insert(args.end(), words.begin(), words.end());
    std::string output;
    ASSERT_EQ(device.Command(args, &output), 0) << output;
  }
  void ShortPress() { Panel({"button", "hold", "0.3"}); }

  std::string Ini() const { return ReadFile(device.ObjectStore("ResidentFlash/CFG.ini")); }

  // The engine's count of lines on the roll and of cut pieces.
  void PaperCounts(long* lines, long* pieces) const {
    std::string output;
    device.Command({"panel", "state"}, &output);
    std::smatch m;
    *lines = std::regex_search(output, m, std::regex("\"linesOnRoll\":([0-9]+)")) ? std::stol(m[1]) : -1;
    *pieces = std::regex_search(output, m, std::regex("\"pieces\":([0-9]+)")) ? std::stol(m[1]) : -1;
  }

  // Cut pieces in the paper folder, oldest first.
  std::vector<std::string> Pieces() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(device.root() + "/paper"))
      if (entry.path().extension() == ".png" && entry.path().filename() != "roll.png")
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  RunningDevice device;
};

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

TEST_F(FrontPanel, AShortPressFeedsThreeLinesAndALongPressOpensTheMenu) {
  Boot();
  long lines0 = 0, pieces0 = 0, lines1 = 0, pieces1 = 0, lines2 = 0, pieces2 = 0;
  // A press while a job prints feeds nothing: wait until the start is done
  // and the paper stands still.
  for (long seen = -2; seen != lines0;) {
    seen = lines0;
    std::this_thread::sleep_for(2s);
    PaperCounts(&lines0, &pieces0);
  }
  ShortPress();
  ASSERT_TRUE(WaitFor(
      [&] {
        PaperCounts(&lines1, &pieces1);
        return lines1 > lines0;
      },
      30s, "a feed"));
  std::this_thread::sleep_for(1s);  // the feed ends
  PaperCounts(&lines1, &pieces1);
  ShortPress();
  ASSERT_TRUE(WaitFor(
      [&] {
        PaperCounts(&lines2, &pieces2);
        return lines2 > lines1;
      },
      30s, "a second feed"));
  std::this_thread::sleep_for(1s);
  PaperCounts(&lines2, &pieces2);
  // Three lines of 1/16 inch at 8 dots per mm, each press the same, nothing cut.
  EXPECT_EQ(lines1 - lines0, lines2 - lines1);
  EXPECT_GT(lines1 - lines0, 3 * 12);
  EXPECT_EQ(pieces2, pieces0);

  // Held: the menu is up within two seconds and a little drawing time.
  const auto pressed = std::chrono::steady_clock::now();
  Panel({"button", "press"});
  ExpectScreen(TopLevel(kRussianTop, false, 0), "button-menu");
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 3s);
  Panel({"button", "release"});
  // The menu watches a released long press for 200 ms before the next press.
  std::this_thread::sleep_for(500ms);
  // Short presses walk the top entries.
  for (int i = 1; i <= 13; ++i) {
    ShortPress();
    ExpectScreen(TopLevel(kRussianTop, false, i % 13), "button-top-" + std::to_string(i % 13));
  }
  // A long press chooses; held on two seconds more, the menu is left.
  Panel({"button", "hold", "2.5"});
  ExpectScreen(ChildLevel(u"Language", {u"English", u"Russian", u"cancel"}, false, 0), "button-language");
  Panel({"button", "hold", "5"});
  EXPECT_TRUE(WaitFor([&] { return TopLevel(kRussianTop, false, 0).Differences(Save("button-left")) > 1000; },
                      30s, "the main screen after the hold"));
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
