// The control codes of the serial port device, the way the comm calls reach
// the port through DeviceIoControl (FILE_DEVICE_SERIAL_PORT, buffered).
#pragma once

#include "platform/base/ce_types.h"

namespace ce::host {

constexpr DWORD SerialCode(DWORD function) { return (0x1Bu << 16) | (function << 2); }

inline constexpr DWORD IOCTL_SERIAL_GET_DCB = SerialCode(1);         // out: DCB
inline constexpr DWORD IOCTL_SERIAL_SET_DCB = SerialCode(2);         // in: DCB
inline constexpr DWORD IOCTL_SERIAL_SET_WAIT_MASK = SerialCode(3);   // in: DWORD
inline constexpr DWORD IOCTL_SERIAL_GET_WAIT_MASK = SerialCode(4);   // out: DWORD
inline constexpr DWORD IOCTL_SERIAL_WAIT_ON_MASK = SerialCode(5);    // out: DWORD events
inline constexpr DWORD IOCTL_SERIAL_SET_QUEUE_SIZE = SerialCode(6);  // in: two DWORDs
inline constexpr DWORD IOCTL_SERIAL_PURGE = SerialCode(7);           // in: DWORD flags
inline constexpr DWORD IOCTL_SERIAL_GET_COMMSTATUS = SerialCode(8);  // out: DWORD errors, COMSTAT
inline constexpr DWORD IOCTL_SERIAL_SET_TIMEOUTS = SerialCode(9);    // in: COMMTIMEOUTS
inline constexpr DWORD IOCTL_SERIAL_GET_TIMEOUTS = SerialCode(10);   // out: COMMTIMEOUTS
inline constexpr DWORD IOCTL_SERIAL_ESCAPE = SerialCode(11);         // in: DWORD function

}  // namespace ce::host
