/*
 * Holds the program's settings and two text copies that cut to a fixed buffer and end it with a
 * NUL.
 */
#include "spooler/base/settings.h"

#include <cstring>

#include "platform/base/text_codec.h"

namespace spooler {

SettingsModel Settings;
const std::u16string strTempPagePath = u"\\temp9834.tmp";
const std::u16string strAdapterName = u"ENDS4ISA1";

// The field needs capacity + 1 bytes, since a cut text puts its NUL at field[capacity]; a null
// text gives an empty field.
void CopyToField(char* field, std::size_t capacity, const char* text) {
  std::size_t n = 0;
  if (text != nullptr) {
    while (n < capacity && text[n] != '\0') {
      field[n] = text[n];
      ++n;
    }
  }
  field[n] = '\0';
}

namespace {

char CyrillicToCp1251(char16_t unit) {
  const std::string bytes = ce::text::Cp1251FromWide(std::u16string_view(&unit, 1));
  return bytes.size() == 1 ? bytes[0] : '?';
}

}  // namespace

const char* ToScratchAnsi(std::u16string_view wide) {
  std::size_t n = 0;
  for (char16_t unit : wide) {
    if (n == kScratchSize - 1) break;
    char byte;
    if (unit >= 0x0400 && unit <= 0x04FF) {
      byte = CyrillicToCp1251(unit);
    } else {
      unsigned low = unit & 0xFF;
      // The case change sees only the low byte, so U+0161 gives 0x61 and becomes 'A'.
      if (low >= 'a' && low <= 'z') low -= 0x20;
      byte = static_cast<char>(low);
    }
    shared.szScratch[n++] = byte;
  }
  shared.szScratch[n] = '\0';
  return shared.szScratch;
}

}  // namespace spooler
