/*
 * Turns button presses and typed keys into menu steps and carries out the choices. ButtonThread
 * times presses outside the menu and calls OpenMenu; RunMenu then loops on that same thread
 * through DrawMenu, ReadMenuKey and HandleMenuKey until a key leaves. The tree and its cursors
 * live in panel.menu, and choices are recognised by label text, in English or in Russian CP1251.
 * Effects are staged: serial changes are applied once when the menu closes, typed addresses at the
 * next Choose, and only some settings are written to the file at once.
 */
#include "spooler/panel/button_menu.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/base/text_codec.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/status_display.h"
#include "spooler/base/upcalls.h"
#include "spooler/panel/panel_state.h"
#include "spooler/panel/settings_report.h"

namespace spooler {

namespace {

constexpr int kLineStep = 11;
constexpr int kListLines = 5;
constexpr int kMarkX = 116;
// The form feed and the three-line feed of the text language.
constexpr char kFeedThreeLines[] = {27, 27, '3'};
constexpr char kFormFeed[] = {27, 27, '7'};

bool ButtonHeld() { return (ReadEngineStatus()[2] & pagedrv::STATUS_MENU_KEY) != 0; }

int ClockSeconds() {
  ce::SYSTEMTIME now{};
  ce::GetSystemTime(&now);
  return now.wSecond;
}

bool LongSince(int start) { return PressIsLong(start, ClockSeconds()); }

// The wait of the button thread ends early when the menu is asked for or
// already open, or the program stops.
bool WaitEndsEarly() { return shared.bMenuRequest || shared.bMenuActive || shared.bTerminate; }

// One button reading of the menu's key reader; every 300th keeps the liveness
// file fresh, since the print timer does not while the menu is open.
bool MenuButtonReading() {
  const bool held = ButtonHeld();
  // True on readings 300, 600 and so on; at about 100 ms each that is every half minute.
  if (panel.nMenuReadings++ % 300 == 299) WriteLivenessFile();
  return held;
}

// Opens the menu unless it is open already: the one test-and-set keeps a
// press and a typed MENU from running two menus.
void OpenMenu() {
  int idle = 0;
  if (shared.bMenuActive.compare_exchange_strong(idle, 1)) RunMenu();
}

std::string Cp1251(const char* utf8) { return ce::text::Cp1251FromUtf8(utf8); }

// The tree holds CP1251 while the source literals are UTF-8, so the Russian form is converted
// before comparing. A label renamed in the tree must be renamed at these calls too.
bool LabelIs(const std::string& label, const char* english, const char* russian) {
  return label == english || label == Cp1251(russian);
}

void EmptyKeyBuffer() {
  // Just the counters are reset; the old bytes stay, so readers must go by nKeyCount.
  shared.nKeyCount = 0;
  shared.nKeyRead = 0;
}

char* AddressSetting(int line) {
  switch (line) {
    case 0:
      return Settings.ipAddress;
    case 1:
      return Settings.ipMask;
    default:
      return Settings.ipGate;
  }
}

bool OnAddressLines() {
  MenuTree& menu = panel.menu;
  return menu.level == 2 && menu.Child().label == "DHCP disable" && menu.Child().thirdCursor < 3;
}

// A typed text that is no address is refused: its line shows the setting
// again, which kept its value, and the screen says why.
void RefusePendingAddress() {
  if (panel.typedAddress.empty()) return;
  MenuChild& child = panel.menu.Child();
  const int line = panel.typedAddress[0] - '0';
  child.third[line].label = AddressLine(line, AddressSetting(line));
  panel.typedAddress.clear();
  panel.addressRefused = true;
}

void TypedText() {
  if (!OnAddressLines()) {
    EmptyKeyBuffer();
    return;
  }
  MenuChild& child = panel.menu.Child();
  const int line = child.thirdCursor;
  char text[kKeyBufferSize] = {};
  std::memcpy(text, shared.szKeyBuffer, sizeof text - 1);
  child.third[line].label = AddressLine(line, text);
  // Each new key brings the whole text so far, so an unfinished address fails here and is kept as
  // pending; a complete one is stored and left for the next Choose to apply.
  if (IsAddressText(text)) {
    CopyToField(AddressSetting(line), kAddressCapacity, text);
    panel.bNetChanged = 1;
    panel.typedAddress.clear();
  } else {
    // Remembered with its line until a navigation key refuses it.
    panel.typedAddress = std::string(1, static_cast<char>('0' + line)) + text;
  }
}

void SetLogo(MenuEntry& top, int position) {
  if (position == top.childCount - 1) return;  // cancel
  Settings.logo = position + 1;
  // Value 1 is the blank entry, so file entry i stands for value i + 1: the file at index 2 is
  // marked when logo is 3. Blank itself gets no mark.
  for (int i = 1; i < top.childCount - 1; ++i) top.children[i].marked = Settings.logo == i + 1;
}

// Choose on a child without third-level lines. Returns true after a
// language choice (the tree was rebuilt).
bool ChooseChild() {
  MenuTree& menu = panel.menu;
  MenuEntry& top = menu.Top();
  const std::string& label = menu.Child().label;
  const int position = top.childCursor;
  if (label == "DHCP enable") {
    Settings.dhcp = 1;
    upcalls.applyTcpIpSettings(1);
    panel.bNetChanged = 1;
  } else if (top.label == "LOGO") {
    SetLogo(top, position);
  } else if (IsCancelLabel(label)) {
  } else if (top.label == "Language") {
    Settings.lang = label == "English" ? 0 : 1;
    WriteSettings();
    // The assignment replaces the entries that top and label refer to, so nothing after it may use
    // them.
    menu = BuildMenuTree(Settings.lang);
    return true;
  } else if (LabelIs(top.label, "Brightness ", "Яркость печати")) {
    // Maps list position to stored value: the second line, position 1, gives 2. The value is
    // changed in memory here and not written to the file.
    static constexpr int kBrightness[] = {0, 2, 3, 4};
    if (position < 4) Settings.brightness = kBrightness[position];
  } else if (LabelIs(top.label, "Cutting", "Отрезка")) {
    static constexpr int kCutting[] = {2, 1, 0};
    if (position < 3) {
      Settings.cutSheetFeederMode = static_cast<std::int16_t>(kCutting[position]);
      WriteSettings();
    }
  } else {
    const bool on = LabelIs(label, "ON", "Включить");
    const bool off = LabelIs(label, "OFF", "Выключить");
    if (!on && !off) return false;
    if (LabelIs(top.label, "End paper sensor", "Датчик конца бумаги")) {
      Settings.endPaperSensor = on ? 1 : 0;
    } else if (LabelIs(top.label, "Debug", "Отладка")) {
      Settings.debug = on ? 1 : 0;
      WriteSettings();
    } else if (LabelIs(top.label, "Long testing", "Тестовый прогон")) {
      if (on) {
        upcalls.startLongTest();
      } else {
        shared.bLongTest = 0;
      }
    }
  }
  return false;
}

// N comes from the array itself, so CopyToField sees the field's real size. An equal label leaves
// serialChanged alone, so a value that did not change causes no applySerialSettings on leaving.
template <std::size_t N>
void ChooseText(char (&field)[N], const std::string& label, bool& serialChanged) {
  if (label == field) return;
  CopyToField(field, label.c_str());
  serialChanged = true;
}

void ChooseNumber(std::int32_t& field, const std::string& label, bool& serialChanged) {
  const std::int32_t value = std::atoi(label.c_str());
  if (value == field) return;
  field = value;
  serialChanged = true;
}

void ChooseThird(bool& serialChanged) {
  MenuChild& child = panel.menu.Child();
  const std::string& label = child.third[child.thirdCursor].label;
  if (IsCancelLabel(label)) return;
  if (LabelIs(child.label, "Baudrate", "Скорость")) {
    ChooseNumber(Settings.baudRate, label, serialChanged);
  } else if (LabelIs(child.label, "Bits", "Битов")) {
    ChooseNumber(Settings.bits, label, serialChanged);
  } else if (LabelIs(child.label, "Stop bits", "Стоповых битов")) {
    ChooseText(Settings.stopBits, label, serialChanged);
  } else if (LabelIs(child.label, "Parity", "Четность")) {
    ChooseText(Settings.parity, label, serialChanged);
  } else if (LabelIs(child.label, "Flow control", "Управление потоком")) {
    ChooseText(Settings.flowControl, label, serialChanged);
  } else if (LabelIs(child.label, "BC-scaner", "ШК-сканер")) {
    if (Settings.bcPrint != child.thirdCursor) {
      Settings.bcPrint = static_cast<std::int16_t>(child.thirdCursor);
      WriteSettings();
    }
  }
}

// Choose: pending network changes first, then the entry under the cursor.
// Returns false when it leaves the menu.
bool Choose(bool& serialChanged) {
  int changed = 1;
  // The exchange takes the flag so that one change is applied once. It runs before the entry is
  // handled, so a flag raised below waits for the next Choose.
  if (panel.bNetChanged.compare_exchange_strong(changed, 0)) upcalls.applyTcpIpSettings(2);
  MenuTree& menu = panel.menu;
  MenuEntry& top = menu.Top();
  switch (menu.level) {
    case 0:
      if (top.childCount > 0) {
        top.childCursor = 0;
        menu.level = 1;
        return true;
      }
      if (LabelIs(top.label, "Print current param", "Печать текущих настроек")) {
        PrintSettingsReport();
        return false;
      }
      if (LabelIs(top.label, "Exit", "Выход из меню")) {
        panel.bLongPress = 0;
        return false;
      }
      return true;
    case 1: {
      MenuChild& child = menu.Child();
      if (child.thirdCount > 0) {
        // Opening the address lines already turns DHCP off, before an address is typed and even if
        // the user then cancels.
        if (child.label == "DHCP disable") {
          Settings.dhcp = 0;
          upcalls.applyTcpIpSettings(1);
          panel.bNetChanged = 1;
        }
        child.thirdCursor = 0;
        menu.level = 2;
        return true;
      }
      ChooseChild();
      menu.level = 0;
      return true;
    }
    default:
      ChooseThird(serialChanged);
      menu.level = 1;
      return true;
  }
}

int& LevelCursor(MenuTree& menu, int* count) {
  if (menu.level == 0) {
    *count = menu.entryCount;
    return menu.cursor;
  }
  if (menu.level == 1) {
    *count = menu.Top().childCount;
    return menu.Top().childCursor;
  }
  *count = menu.Child().thirdCount;
  return menu.Child().thirdCursor;
}

void DrawLine(const std::string& label, int x, int y) {
  DrawScreenText(ce::text::WideFromCp1251(label), x, y, shared.hTitleFont, kTextColour, kBackgroundColour);
}

}  // namespace

bool PressIsLong(int start, int now) {
  int elapsed = now - start;
  // The seconds field wraps: 59 to 1 gives -58, plus 60 is 2, long; 59 to 0 gives 1, short. A
  // press of exactly one minute would read as 0.
  if (elapsed < 0) elapsed += 60;
  return elapsed > 1;
}

bool IsAddressText(const char* text) {
  int parts = 0;
  const char* p = text;
  for (;;) {
    int digits = 0;
    int value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      // Stopping at a fourth digit keeps value at 999 or less, so it cannot overflow.
      if (++digits > 3) return false;
      ++p;
    }
    if (digits == 0 || value > 255) return false;
    if (++parts == 4) return *p == '\0';
    if (*p++ != '.') return false;
  }
}

int ReadKeyboardKey() {
  ce::UINT count = shared.nKeyCount;
  if (count == shared.nKeyRead) return kMenuKeyNone;
  // An emptied buffer, or a count that leaves no room for the terminating zero, is reset.
  if (count == 0 || count >= kKeyBufferSize) {
    EmptyKeyBuffer();
    return kMenuKeyNone;
  }
  int key = kMenuKeyNone;
  // The last key alone decides: Enter after 12 is Choose and the digits are dropped.
  switch (static_cast<unsigned char>(shared.szKeyBuffer[count - 1])) {
    case 0x28:
      key = kMenuKeyNext;
      break;
    case 0x26:
      key = kMenuKeyPrevious;
      break;
    case 0x1B:
      key = kMenuKeyBack;
      break;
    case 0x0D:
      key = kMenuKeyChoose;
      break;
    default:
      break;
  }
  if (key != kMenuKeyNone) {
    EmptyKeyBuffer();
    return key;
  }
  char text[kKeyBufferSize] = {};
  ce::UINT length = 0;
  // Turns the raw keys into text: 1, 9, 2, backspace, 3 becomes 193, and key code BE becomes a
  // full stop. length stays at most count, which is below the buffer size, so the terminator fits.
  for (ce::UINT i = 0; i < count; ++i) {
    const unsigned char code = static_cast<unsigned char>(shared.szKeyBuffer[i]);
    if (code == 0x08) {
      if (length > 0) --length;
    } else {
      text[length++] = code == 0xBE ? '.' : static_cast<char>(code);
    }
  }
  text[length] = '\0';
  std::memcpy(shared.szKeyBuffer, text, length + 1);
  // Equal counters mean nothing new. The text stays in the buffer, so the next digit extends it
  // and a backspace can still shorten it.
  shared.nKeyCount = length;
  shared.nKeyRead = length;
  return kMenuKeyText;
}

int ReadMenuKey() {
  int key = ReadKeyboardKey();
  if (key != kMenuKeyNone) return key;

  if (panel.bLongPress) {
    // Held on after a long press: ten readings 200 ms apart leave the menu.
    int readings = 0;
    // Nine pauses of 200 ms lie between ten readings, about 1.8 seconds; an earlier release goes
    // on to the normal wait.
    while (readings < 10 && MenuButtonReading()) {
      if (++readings < 10) ce::Sleep(200);
    }
    panel.bLongPress = 0;
    if (readings == 10) {
      const int fed = upcalls.printPanelCommand(kFormFeed, sizeof kFormFeed);
      // A busy result keeps the menu open and goes on to the next press.
      if (fed != kPanelJobBusy) return kMenuKeyLeave;
    }
  }

  while (!MenuButtonReading()) {
    ce::Sleep(100);
    key = ReadKeyboardKey();
    if (key != kMenuKeyNone) return key;
    if (shared.bTerminate) return kMenuKeyLeave;
  }

  const int start = ClockSeconds();
  for (;;) {
    key = ReadKeyboardKey();
    if (key != kMenuKeyNone) return key;
    if (!MenuButtonReading()) break;
    if (LongSince(start)) {
      // Choose is returned while the button is still down; the flag tells the next call to watch
      // whether it stays held.
      panel.bLongPress = 1;
      break;
    }
    if (shared.bTerminate) return kMenuKeyLeave;
    ce::Sleep(100);
  }
  return LongSince(start) ? kMenuKeyChoose : kMenuKeyNext;
}

bool HandleMenuKey(int key, bool& serialChanged) {
  MenuTree& menu = panel.menu;
  // Cleared at each key, so the refusal notice goes away with the next one.
  panel.addressRefused = false;
  if (key == kMenuKeyText) {
    TypedText();
    return true;
  }
  // Comes before the cursor or level moves, while the pending line can still be found.
  RefusePendingAddress();
  int count = 0;
  int& cursor = LevelCursor(menu, &count);
  switch (key) {
    case kMenuKeyPrevious:
      if (cursor > 0) --cursor;
      return true;
    case kMenuKeyBack:
      if (menu.level == 0) return false;
      --menu.level;
      return true;
    case kMenuKeyLeave:
      return false;
    case kMenuKeyChoose:
      return Choose(serialChanged);
    default:
      // From the last of 13 entries, 12 + 1 gives 0. The test for count avoids a division by zero.
      cursor = count > 0 ? (cursor + 1) % count : 0;
      return true;
  }
}

void DrawMenuCursor(int level) {
  if (shared.hScreenDC == nullptr) return;
  const int left = level * 10;
  const int top = 20 + level * 11;
  if (shared.hTextPen != nullptr) ce::SelectObject(shared.hScreenDC, shared.hTextPen);
  // Six one-pixel columns shrink from 13 to 3 pixels in height and form an arrow pointing right.
  for (int i = 0; i < 6; ++i)
    FillScreenRect(left + i, top + i, left + i + 1, top + 13 - i, shared.hTextBrush);
}

void DrawMenu() {
  ClearScreen(0, 0, shared.nScreenWidth, shared.nScreenHeight);
  DrawScreenText(ByLanguage(u"MENU:", u"МЕНЮ:"), 2, 2, shared.hStatusFont, kTextColour, kBackgroundColour);
  MenuTree& menu = panel.menu;
  if (menu.level == 0) {
    // The list starts at the cursor, so the selected entry is the top line and the arrow stays
    // put; near the end fewer lines appear.
    for (int i = 0; i < kListLines && menu.cursor + i < menu.entryCount; ++i)
      DrawLine(menu.entries[menu.cursor + i].label, 10, 20 + i * kLineStep);
  } else {
    const MenuEntry& top = menu.Top();
    DrawLine(top.label, 10, 20);
    if (menu.level == 1) {
      for (int i = 0; i < kListLines && top.childCursor + i < top.childCount; ++i) {
        const MenuChild& child = top.children[top.childCursor + i];
        DrawLine(child.label, 20, 31 + i * kLineStep);
        if (child.marked) DrawLine(" *", kMarkX, 31 + i * kLineStep);
      }
    } else {
      const MenuChild& child = menu.Child();
      DrawLine(child.label, 20, 31);
      for (int i = 0; i < kListLines && child.thirdCursor + i < child.thirdCount; ++i)
        DrawLine(child.third[child.thirdCursor + i].label, 30, 42 + i * kLineStep);
      if (panel.addressRefused)
        DrawScreenText(ByLanguage(u"NOT AN ADDRESS", u"НЕВЕРНЫЙ АДРЕС"), 30, 42 + kListLines * kLineStep + 4,
                       shared.hTitleFont, kTextColour, kBackgroundColour);
    }
  }
  DrawMenuCursor(menu.level);
}

void RunMenu() {
  SendSound(1);
  // Must precede BuildMenuTree, which makes the LOGO children from the scanned list.
  upcalls.scanLogoFiles();
  // Keys typed before the menu opened are no keys of the menu.
  EmptyKeyBuffer();
  panel.menu = BuildMenuTree(Settings.lang);
  panel.typedAddress.clear();
  panel.addressRefused = false;
  bool serialChanged = false;
  for (;;) {
    DrawMenu();
    if (!HandleMenuKey(ReadMenuKey(), serialChanged)) break;
  }
  if (serialChanged) upcalls.applySerialSettings();
  shared.bMenuActive = 0;
  DrawMainWindow(3);
}

ce::DWORD ButtonThread(void* /*parameter*/) {
  for (;;) {
    ce::Sleep(100);
    if (shared.bTerminate) return 0;
    // A press that already acted may still be held; the pause and the release wait below keep it
    // from counting as a new one.
    if (panel.bLongPress) {
      ce::Sleep(2000);
      panel.bLongPress = 0;
    }
    if (!shared.bMenuActive) {
      while (ButtonHeld() && !WaitEndsEarly()) ce::Sleep(100);
      while (!ButtonHeld() && !WaitEndsEarly()) ce::Sleep(100);
    }
    if (shared.bTerminate) return 0;

    const int start = ClockSeconds();
    if (shared.bMenuActive) continue;
    bool menuOpened = false;
    while (!shared.bMenuRequest && ButtonHeld()) {
      if (LongSince(start)) {
        panel.bLongPress = 1;
        break;
      }
      ce::Sleep(100);
      if (shared.bMenuActive) {
        menuOpened = true;
        break;
      }
    }
    if (menuOpened) continue;

    // Taken and cleared in one step, so one typed MENU opens one menu; it wins over a press in
    // progress.
    if (shared.bMenuRequest.exchange(0)) {
      OpenMenu();
    } else if (LongSince(start)) {
      OpenMenu();
    } else {
      upcalls.printPanelCommand(kFeedThreeLines, sizeof kFeedThreeLines);
    }
  }
}

}  // namespace spooler
