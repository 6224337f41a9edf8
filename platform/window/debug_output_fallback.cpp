// FIXME: stands in for the kernel's debug output until the kernel provides
// it; the kernel's definition replaces this weak one.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/base/text_codec.h"
#include "platform/kernel/kernel.h"

namespace ce {

// Builds the whole text as UTF-16 first and writes it to stderr in one call as UTF-8. A null
// format prints nothing.
__attribute__((weak)) void NKDbgPrintfW(LPCWSTR format, ...) {
  if (!format) return;
  std::u16string out;
  va_list args;
  va_start(args, format);
  for (const WCHAR* p = format; *p; ++p) {
    // A percent sign that ends the format has no letter after it and is kept as text.
    if (*p != u'%' || !p[1]) {
      out += *p;
      continue;
    }
    ++p;
    while (*p == u'l' || *p == u'h') ++p;
    switch (*p) {
      case u's': {
        const WCHAR* s = va_arg(args, const WCHAR*);
        out += s ? s : u"(null)";
        break;
      }
      case u'S': {
        const char* s = va_arg(args, const char*);
        out += text::WideFromCp1251(s ? s : "(null)");
        break;
      }
      case u'd':
      case u'u':
      case u'x': {
        // The longest result is -2147483648, 11 characters and the terminator, so 24 bytes are
        // enough.
        char buffer[24];
        int v = va_arg(args, int);
        std::snprintf(buffer, sizeof buffer, *p == u'd' ? "%d" : *p == u'u' ? "%u" : "%x", v);
        for (char* b = buffer; *b; ++b) out += static_cast<WCHAR>(*b);
        break;
      }
      // %% ends here and gives one percent sign; an unknown letter prints itself and takes no
      // argument.
      default:
        out += *p;
    }
  }
  va_end(args);
  std::fputs(text::Utf8FromWide(out).c_str(), stderr);
}

}  // namespace ce
