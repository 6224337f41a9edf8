// The strings the linear barcodes are printed with: the job's data turned
// into one character per element group of the symbol, with guards, start
// and stop characters and check digits, as the barcode fonts draw them.
#pragma once

#include <string>
#include <string_view>

namespace spooler {

// A prepared string, or the reason the data make no symbol (then `text` is
// empty).
struct BarcodeString {
  std::string text;
  std::string problem;
  bool ok() const { return problem.empty(); }
};

// EAN-13 from 12 digits (a 13th is replaced by the check digit): the leading
// digit as "#"-",", "!", digit 2, digits 3-7 in set A ("0"-"9") or B
// ("A"-"J") by the leading digit's parity pattern, "-", digits 8-13 in set C
// ("a"-"j"), "!".
BarcodeString PrepareEan13(std::string_view data);

// EAN-8 from 7 digits (an 8th is replaced by the check digit): "!", digits
// 1-4 in set A, "-", digits 5-8 in set C, "!".
BarcodeString PrepareEan8(std::string_view data);

// Code 39: the data in upper case between two "!" (start and stop). Only the
// 43 characters of Code 39 are data.
BarcodeString PrepareCode39(std::string_view data);

// Code 128: Start A (0xCB), one character per symbol, the check character,
// Stop (0xCE). The data are code set A bytes at first; the code set
// characters in the data (0xC7 CODE C, 0xC8 CODE B in A, 0xC9 CODE A in B
// and C, 0xC6 SHIFT) change the set. A symbol's character is its value + 32
// for 0-94 and its value + 100 for 95-106; set A's control bytes 0x01-0x1F
// (values 65-95) stand as they are. In code set C each digit pair is one
// symbol, written as the character of its value.
//
// Where a byte has no value in the current set but has one in the other of
// A and B (a lower-case letter in A, a control byte in B, anything but a
// digit pair or a set character in C), the code set character that reaches
// it is put in first and counted in the check value. Bytes that no set has
// (0x7F-0xC2, the start and stop characters, 0xCF-0xFF) make no symbol.
BarcodeString PrepareCode128(std::string_view data);

}  // namespace spooler
