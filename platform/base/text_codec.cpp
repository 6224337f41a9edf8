#include "platform/base/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace ce::text {
namespace {

// The conversions this file makes, one converter each.
enum class Pair {
  WideFromUtf8,
  Utf8FromWide,
  WideFromCp1251,
  Cp1251FromWide,
  WideFromCp866,
  Cp1251FromUtf8,
  Utf8FromCp1251,
  Cp866FromUtf8,
  Count
};

// Each thread opens a converter the first time it needs one and keeps it
// until the thread ends: opening costs far more than a short conversion,
// and a converter's state must not be shared between threads. The kept
// converters are plain data (constant-initialised, never destroyed), closed
// by a separate object at the thread's end; a conversion made after that
// (by a static destructor at exit) opens and closes its own.
constexpr std::size_t kPairs = static_cast<std::size_t>(Pair::Count);
const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);

struct KeptConverters {
  iconv_t opened[kPairs];  // nullptr: not opened yet
  bool closed;
};
thread_local KeptConverters t_kept{};

struct ConverterCloser {
  ~ConverterCloser() {
    for (iconv_t& cd : t_kept.opened) {
      if (cd != nullptr && cd != kFailed) iconv_close(cd);
      cd = nullptr;
    }
    t_kept.closed = true;
  }
};

// The converter for one conversion, in its initial state.
class Converter {
 public:
  Converter(Pair pair, const char* to, const char* from) {
    if (t_kept.closed) {
      cd_ = iconv_open(to, from);
      own_ = cd_ != kFailed;
      return;
    }
    thread_local ConverterCloser closer;
    iconv_t& kept = t_kept.opened[static_cast<std::size_t>(pair)];
    if (kept == nullptr) {
      kept = iconv_open(to, from);
    } else if (kept != kFailed) {
      iconv(kept, nullptr, nullptr, nullptr, nullptr);
    }
    cd_ = kept;
  }
  ~Converter() {
    if (own_) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // kFailed when iconv cannot convert between the two.
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_ = kFailed;
  bool own_ = false;
};

// Converts `in` from one iconv encoding to another. An unconvertible or
// broken input unit becomes '?' in the output and conversion goes on.
template <typename Out, typename In>
Out Convert(Pair pair, const char* to, const char* from, std::basic_string_view<In> in, std::size_t unitOut) {
  Out out;
  if (in.empty()) return out;
  const Converter converter(pair, to, from);
  iconv_t cd = converter.Get();
  if (cd == kFailed) return out;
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
  std::size_t produced = buffer.size() - dstLeft;
  out.assign(reinterpret_cast<const typename Out::value_type*>(buffer.data()), produced / unitOut);
  return out;
}

}  // namespace

std::u16string WideFromUtf8(std::string_view s) {
  return Convert<std::u16string>(Pair::WideFromUtf8, "UTF-16LE", "UTF-8", s, 2);
}
std::string Utf8FromWide(std::u16string_view s) {
  return Convert<std::string>(Pair::Utf8FromWide, "UTF-8", "UTF-16LE", s, 1);
}
std::u16string WideFromCp1251(std::string_view s) {
  return Convert<std::u16string>(Pair::WideFromCp1251, "UTF-16LE", "CP1251", s, 2);
}
std::string Cp1251FromWide(std::u16string_view s) {
  return Convert<std::string>(Pair::Cp1251FromWide, "CP1251", "UTF-16LE", s, 1);
}
std::u16string WideFromCp866(std::string_view s) {
  return Convert<std::u16string>(Pair::WideFromCp866, "UTF-16LE", "CP866", s, 2);
}
std::string Cp1251FromUtf8(std::string_view s) {
  return Convert<std::string>(Pair::Cp1251FromUtf8, "CP1251", "UTF-8", s, 1);
}
std::string Utf8FromCp1251(std::string_view s) {
  return Convert<std::string>(Pair::Utf8FromCp1251, "UTF-8", "CP1251", s, 1);
}
std::string Cp866FromUtf8(std::string_view s) {
  return Convert<std::string>(Pair::Cp866FromUtf8, "CP866", "UTF-8", s, 1);
}

}  // namespace ce::text
