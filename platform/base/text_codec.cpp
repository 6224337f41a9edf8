#include "platform/base/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace ce::text {
namespace {

// Converts `in` from one iconv encoding to another. An unconvertible or
// broken input unit becomes '?' in the output and conversion goes on.
template <typename Out, typename In>
Out Convert(const char* to, const char* from, std::basic_string_view<In> in, std::size_t unitOut) {
  Out out;
  if (in.empty()) return out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  std::size_t srcLeft = in.size() * sizeof(In);
  std::string buffer(srcLeft * 4 + 16, '\0');
  char* dst = buffer.data();
  std::size_t dstLeft = buffer.size();
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      std::size_t used = buffer.size() - dstLeft;
      buffer.resize(buffer.size() * 2);
      dst = buffer.data() + used;
      dstLeft = buffer.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: skip one input unit and write a replacement.
    std::size_t skip = sizeof(In) < srcLeft ? sizeof(In) : srcLeft;
    src += skip;
    srcLeft -= skip;
    if (dstLeft < unitOut) {
      std::size_t used = buffer.size() - dstLeft;
      buffer.resize(buffer.size() * 2);
      dst = buffer.data() + used;
      dstLeft = buffer.size() - used;
    }
    if (unitOut == 2) {
      char16_t q = u'?';
      std::memcpy(dst, &q, 2);
    } else {
      *dst = '?';
    }
    dst += unitOut;
    dstLeft -= unitOut;
  }
  iconv_close(cd);
  std::size_t produced = buffer.size() - dstLeft;
  out.assign(reinterpret_cast<const typename Out::value_type*>(buffer.data()), produced / unitOut);
  return out;
}

}  // namespace

std::u16string WideFromUtf8(std::string_view s) { return Convert<std::u16string>("UTF-16LE", "UTF-8", s, 2); }
std::string Utf8FromWide(std::u16string_view s) { return Convert<std::string>("UTF-8", "UTF-16LE", s, 1); }
std::u16string WideFromCp1251(std::string_view s) {
  return Convert<std::u16string>("UTF-16LE", "CP1251", s, 2);
}
std::string Cp1251FromWide(std::u16string_view s) { return Convert<std::string>("CP1251", "UTF-16LE", s, 1); }
std::u16string WideFromCp866(std::string_view s) {
  return Convert<std::u16string>("UTF-16LE", "CP866", s, 2);
}
std::string Cp1251FromUtf8(std::string_view s) { return Convert<std::string>("CP1251", "UTF-8", s, 1); }
std::string Utf8FromCp1251(std::string_view s) { return Convert<std::string>("UTF-8", "CP1251", s, 1); }
std::string Cp866FromUtf8(std::string_view s) { return Convert<std::string>("CP866", "UTF-8", s, 1); }

}  // namespace ce::text
