// Window and class names as the window manager compares them: case-blind
// for ASCII and Cyrillic letters (Ё and the other letters before А fold to
// their small forms as well).
#pragma once

namespace ce::window {

inline char16_t FoldNameChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);
  return c;
}

}  // namespace ce::window
