// Debug text of drivers and programs (host side).
//
// NKDbgPrintfW (kernel.h) formats with FormatWide and appends the text to
// DeviceRoot()/run/debug.log; with PLOVEN_VERBOSE=1 it is echoed to stderr.
// The log is rotated to debug.log.1 when it passes kDebugLogLimit.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/base/ce_types.h"

namespace ce::host {

inline constexpr long kDebugLogLimit = 4L * 1024 * 1024;

// printf formatting as the device does it: %s and %c take wide (UTF-16)
// arguments, %S, %C, %hs and %hc 8-bit (code page 1251) ones, %ls/%ws wide;
// "l" means 32 bits (the device's long), "ll" and "I64" 64 bits.
std::u16string FormatWide(LPCWSTR format, std::va_list args);
std::u16string FormatWideArgs(LPCWSTR format, ...);

// Appends UTF-8 text to the debug log of the device (thread- and
// process-safe).
void AppendDebugLog(const std::string& utf8);

std::string DebugLogPath();

}  // namespace ce::host
