// The kernel's interrupt service of the simulated SoC (see interrupt_service.h).
//
// Models: four system interrupts of this board (SYSINTR_ADC through
// sub-source 10 of source 31, SYSINTR_TIMER0-2 on sources 10-12). Left out:
// interrupt priorities between drivers (each event has one thread) and FIQ.
// Decided: an interrupt that holds time and is not acknowledged within the
// hold limit is released with a guest error, so a hung driver cannot stop
// the simulated hardware for good.
#include "platform/soc/interrupt_service.h"

#include <cstdio>

#include "platform/kernel/kernel.h"
#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"

namespace ce::soc {

InterruptService::InterruptService(Soc& soc, std::chrono::milliseconds holdLimit)
    : soc_(soc),
      holdLimit_(holdLimit),
      bindings_{{{SYSINTR_ADC, INT_ADC, SUBINT_ADC, false},
                 {SYSINTR_TIMER0, INT_TIMER0, -1, true},
                 {SYSINTR_TIMER1, INT_TIMER1, -1, false},
                 {SYSINTR_TIMER2, INT_TIMER2, -1, true}}} {}

InterruptService::Binding* InterruptService::binding(DWORD sysIntr) {
  for (auto& b : bindings_)
    if (b.sysIntr == sysIntr) return &b;
  return nullptr;
}

void InterruptService::resetLocked() {
  for (auto& b : bindings_) {
    b.event = nullptr;
    b.serviced = false;
  }
}

BOOL InterruptService::bindLocked(DWORD sysIntr, HANDLE event) {
  Binding* b = binding(sysIntr);
  if (!b || !event) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (b->event) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  soc_.catchUpLocked();
  b->event = event;
  b->serviced = false;
  InterruptController& intc = soc_.intc();
  intc.clearSource(b->source);
  if (b->subSource >= 0) {
    intc.clearSub(unsigned(b->subSource));
    intc.maskSub(unsigned(b->subSource), false);
  }
  intc.maskSource(b->source, false);
  return TRUE;
}

void InterruptService::doneLocked(DWORD sysIntr) {
  Binding* b = binding(sysIntr);
  if (!b || !b->event) return;
  const bool held = b->serviced && b->holdsTime;
  b->serviced = false;
  // Unmasked first: a fire that came meanwhile is taken (and holds time)
  // before time runs on, so a releasing thread that runs the clock on to
  // the next fire cannot pass one by while the source is still masked.
  if (b->subSource >= 0) soc_.intc().maskSub(unsigned(b->subSource), false);
  soc_.intc().maskSource(b->source, false);
  if (held) soc_.clock().releaseLocked();
}

void InterruptService::disableLocked(DWORD sysIntr) {
  Binding* b = binding(sysIntr);
  if (!b) return;
  if (b->serviced) release(*b);
  soc_.intc().maskSource(b->source, true);
  b->event = nullptr;
}

void InterruptService::release(Binding& b) {
  b.serviced = false;
  if (b.holdsTime) soc_.clock().releaseLocked();  // an unheld one let time run on meanwhile
}

void InterruptService::expireOverdueLocked() {
  auto host = std::chrono::steady_clock::now();
  for (auto& b : bindings_) {
    if (b.serviced && b.holdsTime && host - b.firedAt > holdLimit_) {
      char text[96];
      std::snprintf(text, sizeof text, "interrupt %u not acknowledged in %lld ms; time runs on",
                    unsigned(b.sysIntr), static_cast<long long>(holdLimit_.count()));
      soc_.guestError("KERNEL", text);
      release(b);
    }
  }
}

void InterruptService::sourcesChangedLocked() {
  InterruptController& intc = soc_.intc();
  for (auto& b : bindings_) {
    if (!b.event || b.serviced || !intc.sourcePendingUnmasked(b.source)) continue;
    // The kernel's interrupt handler: mask and clear the source, then wake
    // the driver's thread through its event.
    intc.maskSource(b.source, true);
    intc.clearSource(b.source);
    if (b.subSource >= 0) {
      intc.maskSub(unsigned(b.subSource), true);
      intc.clearSub(unsigned(b.subSource));
    }
    b.serviced = true;
    b.firedAt = std::chrono::steady_clock::now();
    if (b.holdsTime) soc_.clock().holdLocked();
    SetEvent(b.event);
  }
}

}  // namespace ce::soc
