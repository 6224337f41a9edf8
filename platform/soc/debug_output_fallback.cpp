// Debug output for builds whose kernel library does not provide it (yet):
// a weak NKDbgPrintfW that writes the SoC's messages to stderr. The kernel's
// own definition replaces it wherever it is linked.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/kernel/kernel.h"

namespace ce {

__attribute__((weak)) void NKDbgPrintfW(LPCWSTR format, ...) {
  // The SoC formats its own texts and passes them as one "%S" argument;
  // other conversions are passed through to printf unchanged.
  std::string narrow;
  for (const WCHAR* p = format; *p; ++p) {
    if (p[0] == u'%' && p[1] == u'S') {
      narrow += "%s";
      ++p;
    } else {
      narrow.push_back(char(*p));
    }
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, narrow.c_str(), args);
  va_end(args);
}

}  // namespace ce
