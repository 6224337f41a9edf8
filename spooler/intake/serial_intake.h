// The serial intake on COM1: a second job input that also carries the
// control frames of the raw print port. A transfer is collected in "\temp2"
// until the line pauses or a form feed ends it; replies carry a one-byte
// check value (the XOR of their bytes), and every transfer is acknowledged
// with "RECV<count>" and a 00.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/ce_types.h"

namespace spooler {

// The receive block, and the largest transfer taken.
inline constexpr std::size_t kSerialBlock = 1024;
inline constexpr std::size_t kSerialJobLimit = 524288;

// Opens COM1 and sets speed, framing, flow control, queues and time-outs
// from the settings; three attempts 1 s apart, each failure shown and
// logged. Without a port the thread runs but receives nothing.
void ConfigureCom1();
// Thread routine: serves transfers on COM1 until shared.bTerminate; exit code 18.
ce::DWORD ListenCOM1Proc(void* parameter);
// Applies changed serial settings: ends the COM1 thread (exit code 3),
// closes and reconfigures the port and starts a new thread (shared.hCOM1Thread).
// Called on the COM1 thread itself, it only reconfigures the port.
void RestartCom1();

// The check value of a reply: the XOR of its bytes.
ce::BYTE CheckValue(const std::string& bytes);
// The port's parity code for a PARITY setting: SPACE, EVEN, ODD and MARK
// give those parities, anything else none.
ce::BYTE ParityCode(const char* parity);

}  // namespace spooler
