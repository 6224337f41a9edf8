// The front-panel menu as a tree: built from one of the two fixed lists of
// 76 texts (English, Russian), with the generated children of "LOGO" (blank,
// one per logo file, cancel) and of "DHCP disable" (the three address lines
// and cancel). Labels are code page 1251 text, compared byte for byte.
#pragma once

#include <array>
#include <string>

namespace spooler {

inline constexpr int kMenuListLength = 76;
inline constexpr int kMaxMenuNodes = 16;

// The source texts of LANG 0 (English) and of any other LANG (Russian), as
// UTF-8: a level digit, blanks, then the label.
const std::array<const char*, kMenuListLength>& MenuSourceList(int lang);

struct MenuThird {
  std::string label;
};

struct MenuChild {
  std::string label;
  bool marked = false;
  std::array<MenuThird, kMaxMenuNodes> third{};
  int thirdCount = 0;
  int thirdCursor = 0;
};

struct MenuEntry {
  std::string label;
  std::array<MenuChild, kMaxMenuNodes> children{};
  int childCount = 0;
  int childCursor = 0;
};

struct MenuTree {
  std::array<MenuEntry, kMaxMenuNodes> entries{};
  int entryCount = 0;
  int level = 0;
  int cursor = 0;

  MenuEntry& Top() { return entries[cursor]; }
  MenuChild& Child() { return Top().children[Top().childCursor]; }
};

// Builds the tree from the list LANG chooses, with the logo list as it is
// now (shared.LogoList, shared.nLogoCount) and the addresses of the settings.
// The logo submenu shows at most 14 logo files: "blank", the first 14 and the
// last child "cancel" fill its 16 places.
MenuTree BuildMenuTree(int lang);

// "IP: %s", "MASK: %s", "GATE: %s" for address line 0, 1, 2.
std::string AddressLine(int line, const char* value);

// The labels compared by the menu's actions, in code page 1251.
bool IsCancelLabel(const std::string& label);

}  // namespace spooler
