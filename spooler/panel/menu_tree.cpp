/*
 * Turns a flat list of menu texts into a three-level tree for the front panel. Each text starts
 * with a level digit, and BuildMenuTree walks the chosen list once from top to bottom, hanging a
 * text under the latest one of the level above, so the order of a list is the structure of the
 * menu. Texts are converted from UTF-8 to code page 1251 before labels are cut out and compared.
 * Children that depend on the settings or the logo list are filled in during the same walk, so a
 * tree shows the values of the moment it was built.
 */
#include "spooler/panel/menu_tree.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text_codec.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"

namespace spooler {

namespace {

// Too many texts here do not compile, but too few leave null pointers at the end, from which
// BuildMenuTree would construct a std::string; kMenuListLength has to change together with both
// lists. Blanks at the end of a text stay in its label, so "0 Brightness " gives "Brightness "
// with the blank.
constexpr std::array<const char*, kMenuListLength> kEnglish = {
    "0 Language",
    "1   English",
    "1   Russian",
    "1   cancel",
    "0 Exit",
    "0 Com-port setup",
    "1   Baudrate",
    "2     115200",
    "2     57600",
    "2     38400",
    "2     19200",
    "2     9600",
    "2     4800",
    "2     2400",
    "2     cancel",
    "1   Bits",
    "2     8",
    "2     7",
    "2     cancel",
    "1   Stop bits",
    "2     1",
    "2     2",
    "2     1,5",
    "2     cancel",
    "1   Parity",
    "2     NONE",
    "2     EVEN",
    "2     ODD",
    "2     MARK",
    "2     SPACE",
    "2     cancel",
    "1   Flow control",
    "2     NO FLOW CONTROL",
    "2     RTS/CTS",
    "2     DTR/DSR",
    "2     XON/XOFF",
    "2     cancel",
    "1   BC-scaner",
    "2     No",
    "2     Yes - 1",
    "2     Yes - 2",
    "2     cancel",
    "1   cancel",
    "0 Network setup",
    "1   DHCP enable",
    "1   DHCP disable",
    "1   cancel",
    "0 LOGO",
    "0 Brightness ",
    "1   WEAK",
    "1   NORMAL",
    "1   BRIGHT",
    "1   VERY BRIGHT",
    "1   cancel",
    "0 Cutting",
    "1   PARTIAL",
    "1   FULL",
    "1   Without CUT",
    "1   cancel",
    "0 End paper sensor",
    "1   ON",
    "1   OFF",
    "1   cancel",
    "0 Print current param",
    "0 Set default param",
    "1   Do set",
    "1   cancel",
    "0 Debug",
    "1   ON",
    "1   OFF",
    "1   cancel",
    "0 Long testing",
    "1   ON",
    "1   OFF",
    "1   cancel",
    "0 Exit",
};

// Keeps the same level digits in the same order as the English list, so a position means the same
// entry in both trees. "LOGO" and "DHCP disable" stay in English because BuildMenuTree finds them
// by these labels; translated, they would lose their generated children.
constexpr std::array<const char*, kMenuListLength> kRussian = {
    "0 Language",
    "1   English",
    "1   Russian",
    "1   cancel",
    "0 Выход из меню",
    "0 Установки COM-порта",
    "1   Скорость",
    "2     115200",
    "2     57600",
    "2     38400",
    "2     19200",
    "2     9600",
    "2     4800",
    "2     2400",
    "2     отмена",
    "1   Битов",
    "2     8",
    "2     7",
    "2     отмена",
    "1   Стоповых битов",
    "2     1",
    "2     2",
    "2     1,5",
    "2     отмена",
    "1   Четность",
    "2     NONE",
    "2     EVEN",
    "2     ODD",
    "2     MARK",
    "2     SPACE",
    "2     отмена",
    "1   Управление потоком",
    "2     Нет",
    "2     RTS/CTS",
    "2     DTR/DSR",
    "2     XON/XOFF",
    "2     отмена",
    "1   ШК-сканер",
    "2     Нет",
    "2     Да - 1",
    "2     Да - 2",
    "2     отмена",
    "1   отмена",
    "0 Установки TCP/IP",
    "1   DHCP enable",
    "1   DHCP disable",
    "1   отмена",
    "0 LOGO",
    "0 Яркость печати",
    "1   Бледно",
    "1   Нормально",
    "1   Ярко",
    "1   Очень ярко",
    "1   отмена",
    "0 Отрезка",
    "1   Частичная отрезка",
    "1   Полная отрезка",
    "1   Без  отрезки",
    "1   отмена",
    "0 Датчик конца бумаги",
    "1   Включить",
    "1   Выключить",
    "1   отмена",
    "0 Печать текущих настроек",
    "0 Установки по умолчанию",
    "1   Установить",
    "1   отмена",
    "0 Отладка",
    "1   Включить",
    "1   Выключить",
    "1   отмена",
    "0 Тестовый прогон",
    "1   Включить",
    "1   Выключить",
    "1   отмена",
    "0 Выход из меню",
};

// Where the label starts after the level digit and its blanks.
std::size_t LabelStart(char level) { return level == '0' ? 2 : level == '1' ? 4 : 6; }

}  // namespace

const std::array<const char*, kMenuListLength>& MenuSourceList(int lang) {
  return lang == 0 ? kEnglish : kRussian;
}

std::string AddressLine(int line, const char* value) {
  static const char* const kPrefix[] = {"IP: ", "MASK: ", "GATE: "};
  return std::string(kPrefix[line]) + value;
}

// Accepts the word of either language whatever the current setting is, so the caller need not know
// which list a tree was built from.
bool IsCancelLabel(const std::string& label) {
  return label == "cancel" || label == ce::text::Cp1251FromUtf8("отмена");
}

MenuTree BuildMenuTree(int lang) {
  MenuTree tree;
  const std::string cancel = lang == 0 ? "cancel" : ce::text::Cp1251FromUtf8("отмена");
  // Both point into fixed-size arrays inside the tree, so adding nodes does not move what they
  // point to. The tree itself keeps indexes, not pointers, and can be copied.
  MenuEntry* top = nullptr;
  MenuChild* child = nullptr;
  for (const char* source : MenuSourceList(lang)) {
    const std::string text = ce::text::Cp1251FromUtf8(source);
    // For example "2     9600" is cut at position 6 and gives "9600". A text shorter than its
    // start position would make substr throw.
    const std::string label = text.substr(LabelStart(text[0]));
    if (text[0] == '0') {
      // Ends the whole walk: going on would hang the children of the dropped entry under the last
      // one kept.
      if (tree.entryCount == kMaxMenuNodes) break;
      top = &tree.entries[tree.entryCount++];
      top->label = label;
      // Without this a level 2 text directly after a new entry would land under a child of the
      // previous entry.
      child = nullptr;
      if (label == "LOGO") {
        // Two places are set aside for "blank" and cancel. With 20 logos, files is 14: they take
        // children 1 to 14, cancel takes 15 and childCount becomes 16.
        const int files = std::min(shared.nLogoCount, kMaxMenuNodes - 2);
        top->children[0].label = "blank";
        for (int i = 0; i < files; ++i) {
          MenuChild& logo = top->children[1 + i];
          logo.label = shared.LogoList[i];
          // The setting is one higher than the child's index: the first file is child 1 and is
          // marked by the value 2.
          logo.marked = Settings.logo == i + 2;
        }
        top->children[1 + files].label = cancel;
        top->childCount = files + 2;
      }
    } else if (text[0] == '1' && top != nullptr) {
      if (top->childCount == kMaxMenuNodes) continue;
      child = &top->children[top->childCount++];
      child->label = label;
      if (label == "DHCP disable") {
        child->third[0].label = AddressLine(0, Settings.ipAddress);
        child->third[1].label = AddressLine(1, Settings.ipMask);
        child->third[2].label = AddressLine(2, Settings.ipGate);
        child->third[3].label = cancel;
        child->thirdCount = 4;
      }
    } else if (text[0] == '2' && child != nullptr) {
      if (child->thirdCount == kMaxMenuNodes) continue;
      child->third[child->thirdCount++].label = label;
    }
  }
  return tree;
}

}  // namespace spooler
