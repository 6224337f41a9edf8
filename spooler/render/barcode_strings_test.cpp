// The strings the linear barcodes are printed with. Whether the fonts draw
// them as readable symbols is checked by a barcode reader on the paper
// (tests/barcodes).
#include "spooler/render/barcode_strings.h"

#include <gtest/gtest.h>

#include <string>

namespace spooler {
namespace {

struct StringCase {
  const char* name;
  BarcodeString (*prepare)(std::string_view);
  std::string data;
  std::string want;  // "" when the data make no symbol
};

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(BarcodeStrings, PreparedAsTheFontsExpect) {
  const StringCase cases[] = {
      // Leading 5 is "(", check digit 7 added; parity of 5 is ABBAAB.
      {"EAN-13 check digit", PrepareEan13, "590123412345", "(!9AB23E-bcdefh!"},
      // A 13th digit is replaced by the check digit.
      {"EAN-13 given check digit", PrepareEan13, "5901234123450", "(!9AB23E-bcdefh!"},
      {"EAN-13 leading 0 is all set A", PrepareEan13, "000000000000", "#!000000-aaaaaa!"},
      {"EAN-13 eleven digits", PrepareEan13, "59012341234", ""},
      {"EAN-13 fourteen digits", PrepareEan13, "59012341234500", ""},
      {"EAN-13 non-digit", PrepareEan13, "59012341234X", ""},
      {"EAN-8 check digit", PrepareEan8, "9638507", "!9638-fahe!"},
      {"EAN-8 given check digit", PrepareEan8, "96385070", "!9638-fahe!"},
      {"EAN-8 six digits", PrepareEan8, "963850", ""},
      {"EAN-8 non-digit", PrepareEan8, "963850 ", ""},
      {"Code 39 upper case", PrepareCode39, "abc", "!ABC!"},
      {"Code 39 all its characters", PrepareCode39, "09AZ-. $/+%", "!09AZ-. $/+%!"},
      {"Code 39 start character in the data", PrepareCode39, "A!B", ""},
      {"Code 39 byte it lacks", PrepareCode39, "A#B", ""},
      // (103 + 33 × 1 + 34 × 2 + 35 × 3) mod 103 = 0: a space.
      {"Code 128 ABC", PrepareCode128, "ABC", Bytes({0xCB, 'A', 'B', 'C', ' ', 0xCE})},
      // A control byte is set A's value 64 + byte: 103 + 65 × 1 = 168, 65 → 'a'.
      {"Code 128 control byte", PrepareCode128, Bytes({0x01}), Bytes({0xCB, 0x01, 'a', 0xCE})},
      // CODE B (0xC8, 100) then b (66): 103 + 100 + 132 = 335 mod 103 = 26 → ':'.
      {"Code 128 CODE B given", PrepareCode128, Bytes({0xC8, 'b'}), Bytes({0xCB, 0xC8, 'b', ':', 0xCE})},
      // The same symbol when the data only hold the lower-case letter.
      {"Code 128 CODE B put in", PrepareCode128, "b", Bytes({0xCB, 0xC8, 'b', ':', 0xCE})},
      // CODE C (99) then 12 and 34 as one symbol each: 103 + 99 + 24 + 102 =
      // 328 mod 103 = 19 → '3'. The pairs are written as their values' characters.
      {"Code 128 code set C pairs", PrepareCode128, Bytes({0xC7, '1', '2', '3', '4'}),
       Bytes({0xCB, 0xC7, ',', 'B', '3', 0xCE})},
      // An odd digit at the end of set C goes on in set B: 103 + 99 + 24 +
      // 100 × 3 + 19 × 4 = 602 mod 103 = 87 → 'w'.
      {"Code 128 lone digit in C", PrepareCode128, Bytes({0xC7, '1', '2', '3'}),
       Bytes({0xCB, 0xC7, ',', 0xC8, '3', 'w', 0xCE})},
      // CODE A from C (0xC9), then A: 103 + 99 + 12 × 2 + 101 × 3 + 33 × 4 = 661 mod 103 = 43 → 'K'.
      {"Code 128 C back to A", PrepareCode128, Bytes({0xC7, '1', '2', 0xC9, 'A'}),
       Bytes({0xCB, 0xC7, ',', 0xC9, 'A', 'K', 0xCE})},
      // SHIFT (98) reads one symbol in B: 103 + 98 + 65 × 2 + 33 × 3 = 430 mod 103 = 18 → '2'.
      {"Code 128 SHIFT", PrepareCode128, Bytes({0xC6, 'a', 'A'}), Bytes({0xCB, 0xC6, 'a', 'A', '2', 0xCE})},
      // A check value of 95-102 is written as value + 100.
      {"Code 128 DEL byte", PrepareCode128, "\x7F", ""},
      {"Code 128 start character in the data", PrepareCode128, Bytes({'A', 0xCB}), ""},
      {"Code 128 high byte", PrepareCode128, Bytes({'A', 0xE9}), ""},
      {"Code 128 data end after SHIFT", PrepareCode128, Bytes({'A', 0xC6}), ""},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BarcodeString got = c.prepare(c.data);
    EXPECT_EQ(got.text, c.want);
    EXPECT_EQ(got.ok(), !c.want.empty()) << got.problem;
  }
}

TEST(BarcodeStrings, Code128CheckValuesAboveNinetyFourUseTheHighCharacters) {
  // "0" in set A is value 16: 103 + 16 × n. Find data whose check value is
  // 95..102 and see it written as value + 100.
  for (int n = 1; n <= 60; ++n) {
    const std::string data(static_cast<std::size_t>(n), '0');
    long sum = 103;
    for (int i = 1; i <= n; ++i) sum += 16L * i;
    const int check = static_cast<int>(sum % 103);
    const std::string text = PrepareCode128(data).text;
    ASSERT_EQ(text.size(), data.size() + 3u);
    const int written = static_cast<unsigned char>(text[text.size() - 2]);
    EXPECT_EQ(written, check <= 94 ? check + 32 : check + 100) << n;
  }
}

TEST(BarcodeStrings, EveryByteValueIsAnsweredWithoutOverrun) {
  for (int b = 0; b < 256; ++b) {
    const std::string data(3, static_cast<char>(b));
    for (auto prepare : {PrepareEan13, PrepareEan8, PrepareCode39, PrepareCode128}) {
      const BarcodeString got = prepare(data);
      EXPECT_NE(got.ok(), !got.problem.empty());
      EXPECT_LE(got.text.size(), 2 * data.size() + 16);
    }
  }
}

}  // namespace
}  // namespace spooler
