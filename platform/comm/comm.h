// The serial communications calls on "COM1:".
//
// COM1 is a stream device of the device manager in every program that links
// ce_comm: CreateFileW(u"COM1:") opens the host tty that DeviceRoot()/run/COM1
// links to (the pty ploven-device makes at boot, or the tty given with
// --serial). ReadFile and WriteFile on its handle follow the time-outs of
// SetCommTimeouts; the calls below are thin translations into the port's
// control codes, and the port turns the control block into termios.
//
// Differences from the device:
// - On a pty the speed, data bits, stop bits, parity and flow control are
//   recorded in the termios of the pty and read back unchanged, but no line
//   carries them: the bytes pass at memory speed whatever the settings. The
//   modem lines (DTR, RTS, CTS, DSR) do not exist on a pty; their settings
//   are kept in the control block only, and DSR output flow has no termios
//   counterpart on any tty.
// - One and a half stop bits exist only with five data bits (the UART sends
//   1.5 stop bits where two are asked with five data bits); with more data
//   bits SetCommState refuses them with ERROR_INVALID_PARAMETER.
// - The queue sizes of SetupComm are recorded; the host tty's buffers keep
//   their own size.
// - FlushFileBuffers does not reach a stream device; WriteFile returns when
//   the bytes are in the tty's output queue.
#pragma once

#include "platform/base/ce_types.h"

namespace ce {

// Speeds (CBR_*) are plain bit rates.
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// The port control block.
struct DCB {
  DWORD DCBlength = sizeof(DCB);
  DWORD BaudRate = 0;
  DWORD fBinary : 1 = 1;
  DWORD fParity : 1 = 0;
  DWORD fOutxCtsFlow : 1 = 0;
  DWORD fOutxDsrFlow : 1 = 0;
  DWORD fDtrControl : 2 = 0;
  DWORD fDsrSensitivity : 1 = 0;
  DWORD fTXContinueOnXoff : 1 = 0;
  DWORD fOutX : 1 = 0;
  DWORD fInX : 1 = 0;
  DWORD fErrorChar : 1 = 0;
  DWORD fNull : 1 = 0;
  DWORD fRtsControl : 2 = 0;
  DWORD fAbortOnError : 1 = 0;
  DWORD fDummy2 : 17 = 0;
  WORD wReserved = 0;
  WORD XonLim = 0;
  WORD XoffLim = 0;
  BYTE ByteSize = 8;
  BYTE Parity = NOPARITY;
  BYTE StopBits = ONESTOPBIT;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  WORD wReserved1 = 0;
};

// Time-outs of ReadFile and WriteFile, in milliseconds. A read ends when
// `count` bytes are there, when ReadIntervalTimeout passes between two bytes
// (after the first), or when ReadTotalTimeoutMultiplier × count +
// ReadTotalTimeoutConstant passes; zero for all three waits for `count`
// bytes; MAXDWORD interval with zero totals returns at once with what is
// there. A write ends when the bytes are queued or the write total passes.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
inline constexpr DWORD MAXDWORD = 0xFFFFFFFF;

struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};

// Events of SetCommMask / WaitCommEvent.
inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;

// PurgeComm.
inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

// ClearCommError error bits.
inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;

// EscapeCommFunction.
inline constexpr DWORD SETXOFF = 1;
inline constexpr DWORD SETXON = 2;
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
inline constexpr DWORD SETBREAK = 8;
inline constexpr DWORD CLRBREAK = 9;

// Reads the port's control block as last set (the speed and framing as the
// tty holds them). FALSE with ERROR_INVALID_HANDLE for a handle that is no
// serial port.
BOOL GetCommState(HANDLE port, DCB* dcb);
// Sets speed, data bits (5–8), parity, stop bits and flow control.
// FALSE with ERROR_INVALID_PARAMETER for a value the tty cannot take
// (nothing is changed then).
BOOL SetCommState(HANDLE port, const DCB* dcb);
// The events WaitCommEvent waits for. A wait in progress returns at once
// with no event.
BOOL SetCommMask(HANDLE port, DWORD mask);
BOOL GetCommMask(HANDLE port, DWORD* mask);
// Waits for an event of the mask: EV_RXCHAR when a byte is waiting in the
// input (also one that came before the call). Returns TRUE with *events 0
// when the mask changed or the far end of the line hung up; FALSE with
// ERROR_INVALID_PARAMETER when the mask is empty, ERROR_INVALID_HANDLE when
// the port was closed. `overlapped` must be nullptr.
BOOL WaitCommEvent(HANDLE port, DWORD* events, void* overlapped);
// Records the queue sizes (both must be above 0).
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);
// Drops what waits in the input (PURGE_RXCLEAR) and output (PURGE_TXCLEAR).
BOOL PurgeComm(HANDLE port, DWORD flags);
// The error bits since the last call (then cleared) and the queue fill.
// Either pointer may be nullptr.
BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status);
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
// SETDTR, CLRDTR, SETRTS, CLRRTS (recorded on a pty), SETXOFF, SETXON
// (output held or released), SETBREAK, CLRBREAK.
BOOL EscapeCommFunction(HANDLE port, DWORD function);

}  // namespace ce
