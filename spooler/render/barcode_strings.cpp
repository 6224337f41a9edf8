#include "spooler/render/barcode_strings.h"

#include <algorithm>
#include <cstdio>

namespace spooler {
namespace {

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

BarcodeString Problem(std::string text) { return {{}, std::move(text)}; }

// The EAN check digit of `digits`, weighted 3 from the rightmost digit of the
// data (1, 3, 1, 3 … from the left for EAN-13's twelve, 3, 1, 3 … for
// EAN-8's seven).
char EanCheckDigit(std::string_view digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int weight = (digits.size() - i) % 2 == 1 ? 3 : 1;
    sum += weight * (digits[i] - '0');
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The digits of an EAN of `length` digits: `length` - 1 given (the check
// digit added) or `length` (the last replaced).
BarcodeString EanDigits(std::string_view data, std::size_t length, const char* name) {
  if ((data.size() != length - 1 && data.size() != length) || !AllDigits(data)) {
    char text[96];
    std::snprintf(text, sizeof text, "%s needs %zu or %zu digits, got %zu bytes%s", name, length - 1, length,
                  data.size(), AllDigits(data) ? "" : " with non-digits");
    return Problem(text);
  }
  std::string digits(data.substr(0, length - 1));
  digits += EanCheckDigit(digits);
  return {digits, {}};
}

// Sets of digits 2-7 by the leading digit: 0 is set A, 1 set B.
constexpr const char* kEan13Parity[10] = {"000000", "001011", "001101", "001110", "010011",
                                          "011001", "011100", "010101", "010110", "011010"};

constexpr std::string_view kCode39Characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// --- Code 128 ------------------------------------------------------------

enum CodeSet { kSetA, kSetB, kSetC };

constexpr int kValueShift = 98;
constexpr int kValueCodeC = 99;
constexpr int kValueCodeB = 100;  // in A and C; FNC 4 in B
constexpr int kValueCodeA = 101;  // in B and C; FNC 4 in A
constexpr int kValueFnc1 = 102;
constexpr int kValueStartA = 103;
constexpr unsigned char kStartA = 0xCB;
constexpr unsigned char kStop = 0xCE;

// The value of a byte in code set A or B; -1 when it has none there.
int ValueIn(CodeSet set, unsigned char c) {
  if (c >= 0xC3 && c <= 0xCA) return c - 100;  // FNC 3 … FNC 1, the set characters
  if (set == kSetA) {
    if (c >= 0x01 && c <= 0x1F) return c + 64;
    if (c >= 0x20 && c <= 0x5F) return c - 32;
  } else if (c >= 0x20 && c <= 0x7E) {
    return c - 32;
  }
  return -1;
}

// The character the font draws for a value.
char CharacterOf(int value) { return static_cast<char>(value <= 94 ? value + 32 : value + 100); }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

class Code128Writer {
 public:
  void put(int value) {
    text_ += CharacterOf(value);
    sum_ += value * position_++;
  }
  // A byte of set A or B as it stands (a control byte is its own character).
  void putByte(unsigned char c, int value) {
    text_ += static_cast<char>(c);
    sum_ += value * position_++;
  }
  std::string finish() {
    std::string s(1, static_cast<char>(kStartA));
    s += text_;
    s += CharacterOf(sum_ % 103);
    s += static_cast<char>(kStop);
    return s;
  }

 private:
  std::string text_;
  long sum_ = kValueStartA;
  long position_ = 1;
};

}  // namespace

BarcodeString PrepareEan13(std::string_view data) {
  BarcodeString digits = EanDigits(data, 13, "EAN-13");
  if (!digits.ok()) return digits;
  const std::string& d = digits.text;
  std::string s;
  s += static_cast<char>(d[0] - 13);
  s += '!';
  const char* parity = kEan13Parity[d[0] - '0'];
  for (int i = 1; i <= 6; ++i) s += parity[i - 1] == '1' ? static_cast<char>(d[i] + 0x11) : d[i];
  s += '-';
  for (int i = 7; i <= 12; ++i) s += static_cast<char>(d[i] + 0x31);
  s += '!';
  return {s, {}};
}

BarcodeString PrepareEan8(std::string_view data) {
  BarcodeString digits = EanDigits(data, 8, "EAN-8");
  if (!digits.ok()) return digits;
  const std::string& d = digits.text;
  std::string s = "!";
  s.append(d, 0, 4);
  s += '-';
  for (int i = 4; i < 8; ++i) s += static_cast<char>(d[i] + 0x31);
  s += '!';
  return {s, {}};
}

BarcodeString PrepareCode39(std::string_view data) {
  std::string s = "!";
  for (char c : data) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kCode39Characters.find(c) == std::string_view::npos) {
      char text[80];
      std::snprintf(text, sizeof text, "Code 39 has no character for byte 0x%02X",
                    static_cast<unsigned char>(c));
      return Problem(text);
    }
    s += c;
  }
  s += '!';
  return {s, {}};
}

BarcodeString PrepareCode128(std::string_view data) {
  Code128Writer out;
  CodeSet set = kSetA;
  bool shifted = false;  // the next symbol is read in the other of A and B
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (set == kSetC) {
      if (IsDigit(c) && i + 1 < data.size() && IsDigit(static_cast<unsigned char>(data[i + 1]))) {
        out.put(10 * (c - '0') + (data[i + 1] - '0'));
        ++i;
        continue;
      }
      if (c == 0xC9 || c == 0xC8 || c == 0xCA) {
        out.put(c - 100);
        if (c == 0xC9) set = kSetA;
        if (c == 0xC8) set = kSetB;
        continue;
      }
      // Not a digit pair: code set B (A for a control byte) takes it.
      const bool control = c >= 0x01 && c <= 0x1F;
      out.put(control ? kValueCodeA : kValueCodeB);
      set = control ? kSetA : kSetB;
    }
    const CodeSet here = shifted ? (set == kSetA ? kSetB : kSetA) : set;
    int value = ValueIn(here, c);
    if (value < 0 && !shifted) {
      const CodeSet other = here == kSetA ? kSetB : kSetA;
      if (ValueIn(other, c) >= 0) {
        out.put(other == kSetB ? kValueCodeB : kValueCodeA);
        set = other;
        value = ValueIn(set, c);
      }
    }
    if (value < 0) {
      char text[80];
      std::snprintf(text, sizeof text, "Code 128 has no symbol for byte 0x%02X", c);
      return Problem(text);
    }
    out.putByte(c, value);
    if (shifted) {
      shifted = false;
      continue;
    }
    if (value == kValueShift) {
      shifted = true;
    } else if (value == kValueCodeC) {
      set = kSetC;
    } else if (set == kSetA && value == kValueCodeB) {
      set = kSetB;
    } else if (set == kSetB && value == kValueCodeA) {
      set = kSetA;
    }
  }
  if (shifted) return Problem("Code 128 data end after SHIFT");
  return {out.finish(), {}};
}

}  // namespace spooler
