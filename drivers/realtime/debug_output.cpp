/*
 * Formats a message into a 512-byte stack buffer, cutting it at 511 characters, and passes it to
 * the kernel's debug print.
 */
#include "drivers/realtime/debug_output.h"

#include <cstdarg>
#include <cstdio>

#include "platform/kernel/kernel.h"

namespace realtime {

void DebugPrint(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ce::NKDbgPrintfW(u"%S", text);
}

}  // namespace realtime
