// The port control block in termios terms.
#pragma once

#include <termios.h>

#include "platform/comm/comm.h"

namespace ce::host {

// Puts the speed, data bits, stop bits, parity and flow control of `dcb`
// into `tio` (the other flags are left as they are). Returns false, with
// `tio` unchanged, for a value no tty can take: an unknown speed, data bits
// outside 5–8, a parity or stop-bit code out of range, 1.5 stop bits with
// more than five data bits, two stop bits with five.
bool TermiosFromDcb(const DCB& dcb, termios* tio);

// Reads the speed and framing of `tio` into `dcb` (the fields termios has:
// BaudRate, ByteSize, Parity, StopBits, fParity, fOutxCtsFlow, fOutX, fInX,
// XonChar, XoffChar); the other fields keep their values.
void DcbFromTermios(const termios& tio, DCB* dcb);

}  // namespace ce::host
