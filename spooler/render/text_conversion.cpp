#include "spooler/render/text_conversion.h"

#include <array>
#include <string_view>

#include "platform/base/text_codec.h"

namespace spooler {

namespace {

using ByteTable = std::array<char16_t, 256>;

// One wide character per byte of an 8-bit code page, made once through the
// platform's conversions (every byte of both code pages is one UTF-16 unit;
// a byte without a character reads '?').
ByteTable MakeTable(std::u16string (*convert)(std::string_view)) {
  ByteTable table{};
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  const std::u16string wide = convert(all);
  for (int b = 0; b < 256; ++b) {
    if (wide.size() == all.size()) {
      table[b] = wide[b];
    } else {
      const std::u16string one = convert(std::string_view(&all[b], 1));
      table[b] = one.size() == 1 ? one[0] : u'?';
    }
  }
  return table;
}

const ByteTable& Cp1251() {
  static const ByteTable table = MakeTable(&ce::text::WideFromCp1251);
  return table;
}

const ByteTable& Cp866() {
  static const ByteTable table = MakeTable(&ce::text::WideFromCp866);
  return table;
}

bool IsDosCyrillic(std::uint8_t b) { return (b >= 0x80 && b <= 0xEF) || b == 0xFC; }

}  // namespace

void WidenAnsi(const std::uint8_t* bytes, std::size_t count, std::u16string& wide) {
  const ByteTable& table = Cp1251();
  for (std::size_t i = 0; i < count && bytes[i] != 0; ++i) wide.push_back(table[bytes[i]]);
}

void cp866ToWide(std::u16string& wide, const std::uint8_t* bytes) {
  const ByteTable& table = Cp866();
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (IsDosCyrillic(bytes[i])) wide[i] = table[bytes[i]];
  }
}

std::u16string ConvertPiece(const std::uint8_t* bytes, std::size_t count, bool dosCyrillic) {
  std::u16string wide;
  wide.reserve(count);
  WidenAnsi(bytes, count, wide);
  if (dosCyrillic) cp866ToWide(wide, bytes);
  return wide;
}

}  // namespace spooler
