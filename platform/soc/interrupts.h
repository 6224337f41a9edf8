// Interrupt service for drivers: bind a system interrupt to an event,
// acknowledge it after servicing.
//
// When the interrupt's source fires, the kernel masks it and sets the
// bound event; the source stays masked (a repeated fire is kept pending in
// the controller) until the driver calls InterruptDone. Simulated time of
// the SoC does not pass while a motor-timer or tune-timer interrupt waits for
// its InterruptDone (see docs/notes/hardware.md), so host scheduling noise
// never makes the simulated hardware outrun its driver.
#pragma once

#include "platform/base/ce_types.h"

namespace ce {

// Binds `sysIntr` (SYSINTR_ADC, SYSINTR_TIMER0, SYSINTR_TIMER1,
// SYSINTR_TIMER2 of s3c2410.h) to `event` and enables the source. Returns
// FALSE with ERROR_INVALID_PARAMETER for an unknown identifier or a null
// event, ERROR_ALREADY_EXISTS when it is bound already, ERROR_NOT_READY when
// no simulated SoC runs in this process.
BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID data, DWORD dataSize);

// Acknowledges the interrupt: unmasks its source (a fire that came meanwhile
// sets the event again at once).
void InterruptDone(DWORD sysIntr);

// Masks the source and unbinds the event.
void InterruptDisable(DWORD sysIntr);

}  // namespace ce
