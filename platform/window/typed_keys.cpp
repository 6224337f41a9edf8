/*
 * Turns a text into a flat list of virtual-key codes, one byte per key. ParseTypedKeys walks the
 * text once, handing what stands between braces to NamedKey and each other character to
 * CharacterKey. Both lookups return 0 for no match, which the parser turns into an error that
 * drops the codes gathered so far.
 */
#include "platform/window/typed_keys.h"

#include <cctype>

#include "platform/window/window_constants.h"

namespace ce::host {

namespace {

struct Named {
  const char* name;
  BYTE code;
};

// Names must be lower case here, since NamedKey folds its argument before comparing.
constexpr Named kNamedKeys[] = {
    {"enter", VK_RETURN},   {"return", VK_RETURN}, {"esc", VK_ESCAPE},   {"escape", VK_ESCAPE},
    {"up", VK_UP},          {"down", VK_DOWN},     {"left", VK_LEFT},    {"right", VK_RIGHT},
    {"backspace", VK_BACK}, {"bs", VK_BACK},       {"tab", VK_TAB},      {"space", VK_SPACE},
    {"home", VK_HOME},      {"end", VK_END},       {"pageup", VK_PRIOR}, {"pagedown", VK_NEXT},
    {"insert", VK_INSERT},  {"delete", VK_DELETE}, {"del", VK_DELETE},   {"shift", VK_SHIFT},
    {"ctrl", VK_CONTROL},   {"alt", VK_MENU},
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

BYTE CharacterKey(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<BYTE>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<BYTE>(c);
  switch (c) {
    case ' ':
      return VK_SPACE;
    case '.':
      return VK_OEM_PERIOD;
    case ',':
      return VK_OEM_COMMA;
    case '-':
      return VK_OEM_MINUS;
    case '/':
      return VK_OEM_2;
    case ';':
      return VK_OEM_1;
    case '=':
      return VK_OEM_PLUS;
    case '\n':
      return VK_RETURN;
    case '\t':
      return VK_TAB;
    default:
      return 0;
  }
}

}  // namespace

BYTE NamedKey(std::string_view name) {
  std::string key = Lower(name);
  for (const Named& n : kNamedKeys) {
    if (key == n.name) return n.code;
  }
  // At most two digits follow the f, so number stays below 100. For "F11" it is 11 and the code is
  // VK_F1 + 10, while "f0" and "f13" fall through to 0.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(key[i]))) return 0;
      number = number * 10 + (key[i] - '0');
    }
    if (number >= 1 && number <= 12) return static_cast<BYTE>(VK_F1 + number - 1);
  }
  return 0;
}

std::optional<std::vector<BYTE>> ParseTypedKeys(std::string_view text, std::string* error) {
  std::vector<BYTE> keys;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{') {
      std::size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) {
        if (error) *error = "unclosed '{' in the keys to type";
        return std::nullopt;
      }
      std::string_view name = text.substr(i + 1, close - i - 1);
      BYTE code = NamedKey(name);
      if (code == 0) {
        if (error) *error = "unknown key name {" + std::string(name) + "}";
        return std::nullopt;
      }
      keys.push_back(code);
      // The loop's ++i then steps past the brace: in "1{bs}2" i goes from 1 to 4, and the '2' at 5
      // is read next.
      i = close;
      continue;
    }
    BYTE code = CharacterKey(c);
    if (code == 0) {
      if (error) {
        *error = "no key types the character ";
        // Other bytes are written as two hex digits; masking each half with 0xF keeps the index
        // within 0 to 15 even where char is signed.
        if (std::isprint(static_cast<unsigned char>(c))) {
          *error += std::string("'") + c + "'";
        } else {
          *error += "0x" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 0xF]) +
                    std::string(1, "0123456789ABCDEF"[c & 0xF]);
        }
      }
      return std::nullopt;
    }
    keys.push_back(code);
  }
  return keys;
}

}  // namespace ce::host
