// Conversions between the device's text encodings, through iconv.
//
// Wide texts are UTF-16; file, log and network texts are code page 1251;
// the text renderer also reads code page 866; the host speaks UTF-8.
// Bytes that have no character in the target become '?'.
#pragma once

#include <string>
#include <string_view>

namespace ce::text {

std::u16string WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::u16string_view wide);
std::u16string WideFromCp1251(std::string_view cp1251);
std::string Cp1251FromWide(std::u16string_view wide);
std::u16string WideFromCp866(std::string_view cp866);
std::string Cp1251FromUtf8(std::string_view utf8);
std::string Utf8FromCp1251(std::string_view cp1251);
std::string Cp866FromUtf8(std::string_view utf8);

}  // namespace ce::text
