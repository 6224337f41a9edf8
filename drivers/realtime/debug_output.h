// The driver's debug text, printf-style with 8-bit arguments.
//
// Every message of the driver passes here, so that it reaches the device's
// debug output in one way.
#pragma once

namespace realtime {

[[gnu::format(printf, 1, 2)]] void DebugPrint(const char* format, ...);

}  // namespace realtime
