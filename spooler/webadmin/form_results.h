// Results of the posted web forms, handed over in "\mess.txt" with the
// window messages 0x600–0x602, and the restart of the serial intake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace spooler {

inline constexpr char kFormResultPath[] = "\\mess.txt";

void ReadNetworkForm();
void ReadSerialForm();
void ReadLogoForm();

// Restarts the serial intake with the current settings and saves them.
void ApplySerialSettings();

// Where one field of a form line goes: a number, or a text field of
// `capacity` characters plus its NUL.
struct FormTarget {
  std::int32_t* number = nullptr;
  char* text = nullptr;
  std::size_t capacity = 0;
};
inline FormTarget NumberField(std::int32_t* number) { return {number, nullptr, 0}; }
template <std::size_t N>
FormTarget TextField(char (&text)[N]) {
  return {nullptr, text, N - 1};
}

// Scans `line` as the C library's scanf would with `format`: literal text,
// blanks (any run of white space, also none), %u (decimal digits) and %s (a
// run of non-blank characters). Fields are stored in order as long as the
// line matches; the scan stops at the first mismatch, at a number beyond 32
// bits and at a text longer than its field, and the fields after it keep
// their values. Returns the number of fields stored.
int ScanFormLine(const char* line, const char* format, std::initializer_list<FormTarget> targets);

}  // namespace spooler
