#include "drivers/realtime/debug_output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/kernel/kernel.h"

namespace realtime {

void DebugPrint(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The driver's texts are ASCII; widen them byte by byte.
  std::u16string wide(text, text + std::char_traits<char>::length(text));
  // FIXME: goes to stderr until the kernel's debug output is in the tree.
  std::fputs(text, stderr);
  (void)wide;
}

}  // namespace realtime
