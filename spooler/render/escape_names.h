// The names of the escape sequences of the text printer language and what
// each does here, for the job trace. The effects follow runEscape
// (escape_commands.cpp): a sequence can act, be read with its length and
// have no effect, or not be a sequence of this language at all (it then
// takes its 2 bytes and nothing happens).
#pragma once

#include <cstdint>

namespace spooler {

enum class EscapeEffect { Acts, NoEffect, Unknown };

struct EscapeName {
  const char* name = "ESC";  // "ESC E", "ESC ( A"
  const char* meaning = "";  // "bold on"
  EscapeEffect effect = EscapeEffect::Unknown;
  unsigned parameters = 1;  // offset of the first parameter byte in the sequence
};

// The name of the sequence at `sequence` (its ESC first), `length` bytes.
EscapeName NameEscape(const std::uint8_t* sequence, unsigned length);

}  // namespace spooler
