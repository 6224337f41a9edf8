// The comm calls: each one control code of the port (serial_codes.h).
#include <cstring>

#include "platform/comm/comm.h"
#include "platform/comm/serial_codes.h"
#include "platform/comm/serial_line.h"
#include "platform/devmgr/devmgr.h"
#include "platform/kernel/kernel.h"

namespace ce {
namespace {

// Every program that makes a comm call has COM1.
[[maybe_unused]] const bool kComPortRegistered = (host::RegisterComPort(), true);

// The calls below all reach the port through here. No overlapped structure is passed, and the
// returned byte count is dropped, so callers learn only whether the request succeeded. The input
// is const for callers; the cast just fits it to the parameter of DeviceIoControl.
BOOL Control(HANDLE port, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
  DWORD returned = 0;
  return DeviceIoControl(port, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr);
}

// Sends the raw bytes of `value`, so T must be plain data laid out as the port expects.
template <typename T>
BOOL ControlIn(HANDLE port, DWORD code, const T& value) {
  return Control(port, code, &value, sizeof value, nullptr, 0);
}

// Checks the pointer before the port is asked, so a null pointer gives ERROR_INVALID_PARAMETER
// even when the handle is bad too.
template <typename T>
BOOL ControlOut(HANDLE port, DWORD code, T* value) {
  if (value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Control(port, code, nullptr, 0, value, sizeof *value);
}

}  // namespace

BOOL GetCommState(HANDLE port, DCB* dcb) { return ControlOut(port, host::IOCTL_SERIAL_GET_DCB, dcb); }

BOOL SetCommState(HANDLE port, const DCB* dcb) {
  // Checked here because ControlIn takes a reference, which must not be formed from a null
  // pointer.
  if (dcb == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ControlIn(port, host::IOCTL_SERIAL_SET_DCB, *dcb);
}

BOOL SetCommMask(HANDLE port, DWORD mask) { return ControlIn(port, host::IOCTL_SERIAL_SET_WAIT_MASK, mask); }

BOOL GetCommMask(HANDLE port, DWORD* mask) {
  return ControlOut(port, host::IOCTL_SERIAL_GET_WAIT_MASK, mask);
}

BOOL WaitCommEvent(HANDLE port, DWORD* events, void* overlapped) {
  // An overlapped request is refused before the port is touched; a null `events` is caught later,
  // in ControlOut.
  if (overlapped != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return ControlOut(port, host::IOCTL_SERIAL_WAIT_ON_MASK, events);
}

BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
  // T becomes DWORD[2] in ControlIn, so both sizes travel as one 8-byte block, input queue first.
  const DWORD sizes[2] = {inQueue, outQueue};
  return ControlIn(port, host::IOCTL_SERIAL_SET_QUEUE_SIZE, sizes);
}

BOOL PurgeComm(HANDLE port, DWORD flags) { return ControlIn(port, host::IOCTL_SERIAL_PURGE, flags); }

BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status) {
  // Both parts are fetched whatever the caller asked for, then copied to the pointers that are not
  // null. On failure the caller's variables stay as they were.
  struct {
    DWORD errors;
    COMSTAT status;
  } result{};
  if (!Control(port, host::IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &result, sizeof result)) return FALSE;
  if (errors != nullptr) *errors = result.errors;
  if (status != nullptr) *status = result.status;
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  if (timeouts == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ControlIn(port, host::IOCTL_SERIAL_SET_TIMEOUTS, *timeouts);
}

BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
  return ControlOut(port, host::IOCTL_SERIAL_GET_TIMEOUTS, timeouts);
}

BOOL EscapeCommFunction(HANDLE port, DWORD function) {
  return ControlIn(port, host::IOCTL_SERIAL_ESCAPE, function);
}

}  // namespace ce
