// The front panel without a device: the press timing, the key buffer, the
// menu tree and walks through it, the button thread on a scripted printer.
#include "spooler/panel/button_menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/key_input.h"
#include "spooler/base/settings.h"
#include "spooler/base/upcalls.h"
#include "spooler/panel/menu_tree.h"
#include "spooler/panel/panel_state.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using testing::FakePrinter;

// Polls every 10 ms, for at most a minute (a loaded machine).
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

struct PressCase {
  int start;
  int now;
  bool isLong;
};

TEST(PressLengthTest, OnlyTheSecondsFieldsCount) {
  const PressCase cases[] = {
      {10, 10, false}, {10, 11, false}, {10, 12, true}, {10, 40, true}, {59, 0, false},  // 0 − 59 + 60 = 1
      {59, 1, true},  // the minute turned: still long
      {58, 59, false}, {0, 59, true},
  };
  for (const PressCase& c : cases)
    EXPECT_EQ(PressIsLong(c.start, c.now), c.isLong) << c.start << " → " << c.now;
}

TEST(AddressTextTest, AcceptsOnlyDottedFourNumbersUpTo255) {
  for (const char* good : {"192.168.1.7", "0.0.0.0", "255.255.255.255", "127.0.0.1"})
    EXPECT_TRUE(IsAddressText(good)) << good;
  // Between them the texts break the parser's rules: nothing to read, a number above 255, too few
  // or too many parts, an empty part, letters, a trailing space, a fourth digit, a leading or a
  // trailing dot.
  for (const char* bad : {"", "999.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", "abc", "1.2.3.4 ", "1.2.3.256",
                          "1234.1.1.1", ".1.2.3", "1.2.3."})
    EXPECT_FALSE(IsAddressText(bad)) << bad;
}

// Replaces the upcalls by recorders, so a test can check which effects a walk through the menu
// asked for and in what order, without touching network or serial port. Keys go in as raw codes
// through Type or as menu codes through Walk.
class PanelTest : public testing::SpoolerTest {
 protected:
  PanelTest() {
    // calls is static, because the recorders capture nothing; it outlives each test and has to be
    // emptied here.
    calls.clear();
    upcalls.applyTcpIpSettings = [](int mode) { calls.push_back("tcpip " + std::to_string(mode)); };
    upcalls.applySerialSettings = [] { calls.push_back("serial"); };
    upcalls.printPanelCommand = [](const char* bytes, unsigned length) {
      calls.push_back("command " + std::string(bytes, length));
      return kPanelJobPrinted;
    };
    upcalls.startLongTest = [] {
      calls.push_back("long test");
      // The menu itself raises no flag on ON, so the recorder does it for the test that later
      // reads it.
      shared.bLongTest = 1;
    };
  }

  void Type(const std::string& keys) {
    // Goes through the program's own key entry, so that the buffer, its counters and the typed
    // word MENU behave as with a keyboard.
    for (char key : keys) OnKeyDown(static_cast<ce::BYTE>(key));
  }

  // Opens the menu in memory and feeds it keys; false when one left it.
  bool Walk(const std::vector<int>& keys) {
    // Stops at the first key that leaves; the keys after it are not fed.
    for (int key : keys)
      if (!HandleMenuKey(key, serialChanged)) return false;
    return true;
  }

  // Names the entry under the cursor at the current level, converted to UTF-8 so that it compares
  // with the literals here.
  std::string Label() const {
    const MenuTree& m = panel.menu;
    if (m.level == 0) return ce::text::Utf8FromCp1251(m.entries[m.cursor].label);
    const MenuEntry& top = m.entries[m.cursor];
    if (m.level == 1) return ce::text::Utf8FromCp1251(top.children[top.childCursor].label);
    const MenuChild& child = top.children[top.childCursor];
    return ce::text::Utf8FromCp1251(child.third[child.thirdCursor].label);
  }

  static inline std::vector<std::string> calls;
  bool serialChanged = false;
  FakePrinter printer;
};

struct KeyboardCase {
  const char* name;
  std::string keys;
  int code;
  std::string text;  // the buffer afterwards
};

class KeyboardKeyTest : public PanelTest, public ::testing::WithParamInterface<KeyboardCase> {};

TEST_P(KeyboardKeyTest, TurnsTheBufferIntoAKeyOrText) {
  const KeyboardCase& c = GetParam();
  Type(c.keys);
  EXPECT_EQ(ReadKeyboardKey(), c.code);
  // Built from nKeyCount, because emptying the buffer resets the counters and leaves the bytes.
  EXPECT_EQ(std::string(shared.szKeyBuffer, shared.nKeyCount), c.text);
  EXPECT_EQ(ReadKeyboardKey(), kMenuKeyNone) << "nothing new after the first look";
}

// A literal is split after a hexadecimal escape where a hex digit follows, or the digit would be
// read as part of the escape. In BackspaceRemovesTheLast the 2 is erased and the 3 appended,
// giving 193.
INSTANTIATE_TEST_SUITE_P(Keys, KeyboardKeyTest,
                         ::testing::Values(KeyboardCase{"Down", "\x28", kMenuKeyNext, ""},
                                           KeyboardCase{"Up", "\x26", kMenuKeyPrevious, ""},
                                           KeyboardCase{"Escape", "\x1B", kMenuKeyBack, ""},
                                           KeyboardCase{"Enter", "\x0D", kMenuKeyChoose, ""},
                                           KeyboardCase{"DigitsThenEnterIsEnter", "12\x0D", kMenuKeyChoose,
                                                        ""},
                                           KeyboardCase{"BackspaceRemovesTheLast",
                                                        "192\x08"
                                                        "3",
                                                        kMenuKeyText, "193"},
                                           KeyboardCase{"BackspaceFirstIsIgnored",
                                                        "\x08"
                                                        "7",
                                                        kMenuKeyText, "7"},
                                           KeyboardCase{"FullStopKey",
                                                        "10\xBE"
                                                        "1",
                                                        kMenuKeyText, "10.1"},
                                           KeyboardCase{"AllErased", "1\x08\x08", kMenuKeyText, ""}),
                         [](const ::testing::TestParamInfo<KeyboardCase>& info) { return info.param.name; });

TEST_F(PanelTest, AFloodOfKeysStaysInsideTheBuffer) {
  std::string keys;
  for (int i = 0; i < 1000; ++i) keys += static_cast<char>('0' + i % 10);
  Type(keys);
  EXPECT_EQ(ReadKeyboardKey(), kMenuKeyText);
  // ReadKeyboardKey answers a count of the full buffer size with no key, so the key entry has to
  // stop below it; a Down typed afterwards must still be taken.
  EXPECT_LT(shared.nKeyCount.load(), kKeyBufferSize);
  Type("\x28");
  EXPECT_EQ(ReadKeyboardKey(), kMenuKeyNext);
}

TEST_F(PanelTest, TheTreesHoldTheListsInBothLanguages) {
  for (int lang : {0, 1}) {
    SCOPED_TRACE(lang);
    const MenuTree tree = BuildMenuTree(lang);
    ASSERT_EQ(tree.entryCount, 13);
    EXPECT_EQ(tree.entries[0].label, "Language");
    EXPECT_EQ(tree.entries[0].childCount, 3);
    const MenuEntry& com = tree.entries[2];
    ASSERT_EQ(com.childCount, 7);
    EXPECT_EQ(com.children[0].thirdCount, 8);                  // seven rates and cancel
    EXPECT_EQ(com.children[4].thirdCount, 5);                  // flow control
    EXPECT_EQ(tree.entries[12].label, tree.entries[1].label);  // Exit at both ends
  }
  // The same position holds a different text per language, and that text is what a choice stores.
  EXPECT_EQ(ce::text::Utf8FromCp1251(BuildMenuTree(1).entries[2].children[4].third[0].label), "Нет");
  EXPECT_EQ(BuildMenuTree(0).entries[2].children[4].third[0].label, "NO FLOW CONTROL");
}

TEST_F(PanelTest, GeneratedChildrenOfLogoAndDhcpDisable) {
  // Set before the tree is built, as the address lines are made from the settings at that moment.
  std::snprintf(Settings.ipAddress, sizeof Settings.ipAddress, "10.0.0.5");
  MenuTree tree = BuildMenuTree(0);
  const MenuEntry& logo = tree.entries[4];
  ASSERT_EQ(logo.label, "LOGO");
  ASSERT_EQ(logo.childCount, 2);
  EXPECT_EQ(logo.children[0].label, "blank");
  EXPECT_EQ(logo.children[1].label, "cancel");
  const MenuChild& disable = tree.entries[3].children[1];
  ASSERT_EQ(disable.thirdCount, 4);
  EXPECT_EQ(disable.third[0].label, "IP: 10.0.0.5");
  EXPECT_EQ(disable.third[1].label, "MASK: ");

  // More logo files than the node holds: the first 14 between blank and cancel.
  shared.nLogoCount = 20;
  for (int i = 0; i < 20; ++i) std::snprintf(shared.LogoList[i], 32, "LOGO%02d.bmp", i);
  Settings.logo = 3;
  tree = BuildMenuTree(1);
  const MenuEntry& many = tree.entries[4];
  ASSERT_EQ(many.childCount, kMaxMenuNodes);
  EXPECT_EQ(many.children[14].label, "LOGO13.bmp");
  EXPECT_EQ(ce::text::Utf8FromCp1251(many.children[15].label), "отмена");
  // Logo 3 marks index 2, which is LOGO01.bmp, because index 0 is blank and values count from 1.
  for (int i = 0; i < many.childCount; ++i) EXPECT_EQ(many.children[i].marked, i == 2) << i;
}

TEST_F(PanelTest, CursorsWrapForwardAndStopAtTheFirstEntry) {
  panel.menu = BuildMenuTree(0);
  EXPECT_TRUE(Walk({kMenuKeyPrevious}));
  EXPECT_EQ(panel.menu.cursor, 0);
  // Twelve steps reach index 12 of 13; one more wraps to 0.
  for (int i = 0; i < 12; ++i) Walk({kMenuKeyNext});
  EXPECT_EQ(Label(), "Exit");
  Walk({kMenuKeyNext});
  EXPECT_EQ(panel.menu.cursor, 0);
  // Choose opens Language at child 0, and three steps through three children return there.
  Walk({kMenuKeyChoose, kMenuKeyNext, kMenuKeyNext, kMenuKeyNext});  // three children
  EXPECT_EQ(Label(), "English");
  EXPECT_TRUE(Walk({kMenuKeyBack}));
  EXPECT_EQ(panel.menu.level, 0);
  EXPECT_FALSE(Walk({kMenuKeyBack})) << "Back at the top leaves";
}

// A walk from the top entry `top` (Next presses), then the keys, and what it
// leaves in the settings and in CFG.ini.
struct WalkCase {
  const char* name;
  int lang;
  std::vector<int> keys;
  std::string expectedInIni;  // a line CFG.ini holds afterwards ("" nothing written)
  bool serialChanged;
};

class MenuWalkTest : public PanelTest, public ::testing::WithParamInterface<WalkCase> {};

constexpr int N = kMenuKeyNext;
constexpr int C = kMenuKeyChoose;

TEST_P(MenuWalkTest, ChangesTheSettingOfTheEntry) {
  const WalkCase& c = GetParam();
  Settings.lang = c.lang;
  panel.menu = BuildMenuTree(c.lang);
  EXPECT_TRUE(Walk(c.keys));
  EXPECT_EQ(serialChanged, c.serialChanged);
  // A third-level choice returns to level 1 and a second-level choice to level 0. The other walks
  // that go to the third level end with Back.
  EXPECT_EQ(panel.menu.level, c.name == std::string("Baudrate9600") ? 1 : 0);
  if (c.expectedInIni.empty()) {
    EXPECT_FALSE(FileExists("ResidentFlash/CFG.ini"));
  } else {
    // The added line breaks make the search match a whole line, even the first one in the file.
    EXPECT_NE(("\n" + ReadFile("ResidentFlash/CFG.ini")).find("\n" + c.expectedInIni + "\n"),
              std::string::npos)
        << ReadFile("ResidentFlash/CFG.ini");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, MenuWalkTest,
    ::testing::Values(
        WalkCase{"Russian", 0, {C, N, C}, "LANG=1", false}, WalkCase{"English", 1, {C, C}, "LANG=0", false},
        WalkCase{"Baudrate9600", 0, {N, N, C, C, N, N, N, N, C}, "", true},
        WalkCase{"BaudrateUnchanged", 0, {N, N, C, C, C, kMenuKeyBack}, "", false},
        WalkCase{"BrightnessWaitsForTheNextSave", 0, {N, N, N, N, N, C, C}, "", false},
        WalkCase{"CuttingFullIsSaved", 0, {N, N, N, N, N, N, C, N, C}, "CUTSHEETFEEDERMODE=1", false},
        WalkCase{"DebugOnIsSaved", 0, {N, N, N, N, N, N, N, N, N, N, C, C}, "DEBUG=1", false},
        WalkCase{"ScannerIsSavedAtOnce",
                 1,
                 {N, N, C, N, N, N, N, N, C, N, N, C, kMenuKeyBack},
                 "BCPRINT=2",
                 false}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST_F(PanelTest, RussianFlowControlStoresItsOwnLabel) {
  Settings.lang = 1;
  panel.menu = BuildMenuTree(1);
  Walk({N, N, C, N, N, N, N, C, C});
  // The setting keeps the label as shown, in CP1251, so its text depends on the menu's language.
  EXPECT_EQ(ce::text::Utf8FromCp1251(Settings.flowControl), "Нет");
  EXPECT_TRUE(serialChanged);
  EXPECT_EQ(Settings.baudRate, 115200);
}

TEST_F(PanelTest, TypedAddressesAreStoredOnlyWhenTheyAreAddresses) {
  std::snprintf(Settings.ipAddress, sizeof Settings.ipAddress, "127.0.0.9");
  panel.menu = BuildMenuTree(0);
  Walk({N, N, N, C, N, C});  // Network setup, DHCP disable
  EXPECT_EQ(Settings.dhcp, 0);
  // Choosing DHCP disable applies mode 1 at once and leaves bNetChanged set.
  EXPECT_EQ(calls, (std::vector<std::string>{"tcpip 1"}));
  EXPECT_EQ(panel.menu.level, 2);

  Type(
      "127\xBE"
      "0\xBE"
      "0\xBE"
      "7");
  // The text is a full address, so this one step stores it; the buffer keeps it until the Down key
  // below empties it.
  Walk({ReadKeyboardKey()});
  EXPECT_STREQ(Settings.ipAddress, "127.0.0.7");
  EXPECT_EQ(Label(), "IP: 127.0.0.7");

  Type("\x28");
  Walk({ReadKeyboardKey()});  // to the mask line
  // Three ways to fail on the mask line: a part above 255, an erased empty text and an unfinished
  // one. Up refuses the text and empties the buffer, and Down returns to the mask line for the
  // next.
  for (const char* bad : {"999\xBE"
                          "1\xBE"
                          "1\xBE"
                          "1",
                          "\x08", "12"}) {
    Type(bad);
    Walk({ReadKeyboardKey()});
    Type("\x26");
    Walk({ReadKeyboardKey()});  // up to the IP line: the text is refused
    EXPECT_TRUE(panel.addressRefused);
    Type("\x28");
    Walk({ReadKeyboardKey()});
  }
  Type(
      "999\xBE"
      "1\xBE"
      "1\xBE"
      "1");
  Walk({ReadKeyboardKey()});
  EXPECT_EQ(Label(), "MASK: 999.1.1.1") << "shown while typed";
  // The first Back refuses the text and goes to level 1, the second reaches level 0, so the Choose
  // below opens the entry again and applies the change on the way.
  Walk({kMenuKeyBack, kMenuKeyBack});
  EXPECT_STREQ(Settings.ipMask, "") << "the old value is kept";

  calls.clear();
  Walk({C});  // the next Choose applies the typed address
  EXPECT_EQ(calls, (std::vector<std::string>{"tcpip 2"}));
  EXPECT_EQ(panel.bNetChanged.load(), 0);
}

TEST_F(PanelTest, ExitLeavesAndPrintCurrentParamSpoolsTheReport) {
  panel.menu = BuildMenuTree(0);
  // Set as if a long press had chosen Exit, which must clear it.
  panel.bLongPress = 1;
  EXPECT_FALSE(Walk({N, C}));
  EXPECT_EQ(panel.bLongPress.load(), 0);

  panel.menu = BuildMenuTree(0);
  // Stands for the running menu, during which the report has to be queued.
  shared.bMenuActive = 1;
  std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/KSPOOL/IN");
  EXPECT_FALSE(Walk({N, N, N, N, N, N, N, N, C}));
  EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/1.f")) << "spooled, printed after the menu";
  EXPECT_EQ(printer.Take().find("Band"), std::string::npos);
}

TEST_F(PanelTest, LongTestAndLogoChoices) {
  panel.menu = BuildMenuTree(0);
  // Eleven steps reach Long testing; its first child is ON.
  Walk({N, N, N, N, N, N, N, N, N, N, N, C, C});
  EXPECT_EQ(shared.bLongTest.load(), 1);
  // The cursor is still on that entry after the choice, so Choose reopens it and one step reaches
  // OFF.
  Walk({C, N, C});
  EXPECT_EQ(shared.bLongTest.load(), 0);
  panel.menu.cursor = 0;
  Walk({N, N, N, N, C, C});  // LOGO, blank
  EXPECT_EQ(Settings.logo, 1);
  EXPECT_FALSE(FileExists("ResidentFlash/CFG.ini"));
}

// The button thread on a printer whose button is scripted: ready, held for
// `held` readings, ready again.
class ButtonThreadTest : public PanelTest {
 protected:
  // The thread wants a released button before it accepts a press, which the three ready readings
  // supply. With two held readings about 100 ms apart the press stays short.
  void Press(int heldReadings) {
    for (int i = 0; i < 3; ++i) printer.sensors.push_back(FakePrinter::kReady);
    for (int i = 0; i < heldReadings; ++i)
      printer.sensors.push_back(FakePrinter::kReady | pagedrv::STATUS_MENU_KEY);
  }
  void Start() {
    thread = std::thread([] { ButtonThread(nullptr); });
  }
  void Stop() {
    // May run twice, in the test and in the destructor: after the first join the thread is no
    // longer joinable.
    shared.bTerminate = 1;
    if (thread.joinable()) thread.join();
  }
  // A test that stopped at a failed assertion ends the thread too (the
  // menu leaves on bTerminate), instead of aborting on a running thread.
  ~ButtonThreadTest() override { Stop(); }
  std::thread thread;
};

TEST_F(ButtonThreadTest, AShortPressFeedsThreeLines) {
  Press(2);
  Start();
  ASSERT_TRUE(WaitUntil([] { return !calls.empty(); }));
  Stop();
  // The bytes of kFeedThreeLines; the literal is split so that the 3 is not taken into the escape.
  EXPECT_EQ(calls, (std::vector<std::string>{"command \x1b\x1b"
                                             "3"}));
  EXPECT_EQ(shared.bMenuActive.load(), 0);
}

TEST_F(ButtonThreadTest, ATypedMenuOpensOneMenuAndEscapeLeavesIt) {
  Start();
  Type("MENU");
  ASSERT_TRUE(WaitUntil([] { return shared.bMenuActive.load() == 1; }));
  Type("MENU");  // asked for again while open: no second menu
  EXPECT_EQ(shared.bMenuRequest.load(), 0) << "no request waits for the menu's end";
  // The menu drops what was typed before it read its first key: Escape is
  // typed until it is read.
  ASSERT_TRUE(WaitUntil([this] {
    Type("\x1B");
    return shared.bMenuActive.load() == 0;
  }));
  Stop();
  EXPECT_NE(printer.Take().find("Sound 1"), std::string::npos) << "the tune at start";
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace spooler
