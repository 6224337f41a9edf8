/*
 * Pins down which character each kind of byte becomes, first through the whole ConvertPiece path
 * and then through cp866ToWide alone.
 */
#include "spooler/render/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace spooler {
namespace {

// Passing the string's own size lets an embedded NUL reach the conversion, so the five bytes of
// "ab\0cd" come back as "ab".
std::u16string Convert(const std::string& bytes, bool dos) {
  return ConvertPiece(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), dos);
}

TEST(TextConversionTest, BytesBecomeTheCharactersOfTheirCodePage) {
  struct Case {
    const char* quirk;
    std::string bytes;
    bool dos;
    std::u16string wide;
  };
  const Case cases[] = {
      {"ASCII is the same in both", "Total 12,50", false, u"Total 12,50"},
      {"ASCII is the same in both", "Total 12,50", true, u"Total 12,50"},
      {"Windows-1251 letters, Ё and the numero sign", "\xC0\xFF\xA8\xB8\xB9", false, u"АяЁё№"},
      {"code page 866: 0x80–0xAF and 0xE0–0xEF are letters", "\x80\xAF\xE0\xEF", true, u"Апря"},
      {"code page 866: 0xB0–0xDF are box drawing and blocks", "\xB0\xB3\xC5\xCD\xDB\xDF", true, u"░│┼═█▀"},
      {"code page 866: 0xFC is the numero sign", "\xFC", true, u"№"},
      {"0xF0–0xFB and 0xFD–0xFF keep their Windows-1251 meaning", "\xF0\xF1\xFB\xFD\xFE\xFF", true,
       u"рсыэюя"},
      {"the text ends at a NUL byte, as a C string does", std::string("ab\0cd", 5), false, u"ab"},
      {"a byte without a Windows-1251 character reads '?'", "\x98", false, u"?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.bytes, c.dos), c.wide) << c.quirk;
  }
}

TEST(TextConversionTest, Cp866RewritesOnlyItsOwnBytes) {
  const std::uint8_t bytes[] = {'A', 0x8E, 0xF2, 0xFC, 0};
  // These characters are not what WidenAnsi would give, so untouched positions show: 'A' and 0xF2
  // leave x and z, while 0x8E and 0xFC become О and №.
  std::u16string wide = u"xyzw";
  cp866ToWide(wide, bytes);
  EXPECT_EQ(wide, u"xОz№");
}

}  // namespace
}  // namespace spooler
