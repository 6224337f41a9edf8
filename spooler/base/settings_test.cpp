/*
 * Checks three text helpers: the conversion of UTF-16 text to upper-cased bytes in the shared
 * scratch buffer, the bounded copy into a fixed character field, and the reading of a leading
 * decimal number. The conversion and number tests walk tables of cases; the two tests of limits
 * first fill the memory with a marker character, so that a missing NUL or a write past the end
 * shows.
 */
#include "spooler/base/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "spooler/base/settings_file.h"

namespace spooler {
namespace {

TEST(ToScratchAnsiTest, ConvertsEachUnitToOneByte) {
  struct Case {
    std::u16string wide;
    std::string expected;
    const char* why;
  };
  // U+0161 narrows to 0x61, 'a', and only then becomes 'A'; upper-casing first would give U+0160
  // and the byte 0x60. U+00E9 stays 0xE9, so that byte keeps its case.
  const Case cases[] = {
      {u"\\ResidentFlash\\KSPOOL\\IN\\42", "\\RESIDENTFLASH\\KSPOOL\\IN\\42", "paths are upper-cased"},
      {u"logo1.bmp", "LOGO1.BMP", "file names are upper-cased"},
      {u"\u0161", "A", "a unit outside Cyrillic whose low byte is 'a' gives 'A'"},
      {u"\u00e9", "\xe9", "other units give their low byte"},
      {u"Ж", "\xc6", "Cyrillic gives its code page 1251 byte"},
      {u"ё", "\xb8", "the letter yo as well"},
      {u"\u04ff", "?", "a Cyrillic unit that code page 1251 lacks"},
      {u"", "", "empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(ToScratchAnsi(c.wide)), c.expected) << c.why;
  }
}

TEST(ToScratchAnsiTest, StopsAfter255Units) {
  // With no zero left in the buffer, the NUL at index 255 must come from this conversion.
  std::memset(shared.szScratch, 'x', sizeof shared.szScratch);
  const std::u16string wide(400, u'b');
  EXPECT_EQ(std::string(ToScratchAnsi(wide)), std::string(255, 'B'));
  EXPECT_EQ(shared.szScratch[255], '\0');
}

TEST(CopyToFieldTest, CutsToTheCapacityWithoutTouchingTheNextByte) {
  // Eight characters, the NUL at index 8 and a guard byte at index 9.
  char field[8 + 1 + 1];
  std::memset(field, '#', sizeof field);
  CopyToField(field, 8, "0123456789");
  EXPECT_STREQ(field, "01234567");
  EXPECT_EQ(field[9], '#') << "the byte after the field's NUL was written";
  CopyToField(field, 8, nullptr);
  EXPECT_STREQ(field, "");
}

TEST(ParseLeadingNumberTest, TakesTheLeadingDecimalDigits) {
  struct Case {
    const char* text;
    unsigned expected;
  };
  // Too large a number stops at 0xFFFFFFFF. A minus sign wraps the value, so -1 gives 0xFFFFFFFF,
  // but a negative number out of range stops at 0x80000000.
  const Case cases[] = {
      {"115200", 115200},
      {"9600baud", 9600},
      {" 7", 7},
      {"", 0},
      {"x12", 0},
      {"4294967295", 0xFFFFFFFFu},
      {"99999999999999999999999", 0xFFFFFFFFu},
      {"-1", 0xFFFFFFFFu},
      {"-99999999999999999999", 0x80000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLeadingNumber(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace spooler
