// Texts typed into the device, turned into virtual-key codes.
//
// Letters (either case) become 'A' … 'Z', digits '0' … '9', a blank
// VK_SPACE, '.' VK_OEM_PERIOD, ',' VK_OEM_COMMA, '-' VK_OEM_MINUS,
// '/' VK_OEM_2, ';' VK_OEM_1, '=' VK_OEM_PLUS. A named key is written in
// braces, e.g. "{Enter}", "{Esc}", "{Up}", "{F11}" (names compare without
// regard to case). Braces themselves cannot be typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ce_types.h"

namespace ce::host {

// The codes of a text, or nullopt with a message naming the first character
// or key name that has no code.
std::optional<std::vector<BYTE>> ParseTypedKeys(std::string_view text, std::string* error);

// The code of a named key ("Enter", "Escape", "Down", "F11", …), or 0.
BYTE NamedKey(std::string_view name);

}  // namespace ce::host
