// The kernel's interrupt service of the simulated SoC: system interrupts
// bound to events (InterruptInitialize), the kernel's handler that masks a
// firing source and sets its event, and InterruptDone. The motor timer 0 and
// the tune timer 2 hold simulated time from their fire to their
// acknowledgement (see interrupts.h). Every call is made with the device
// lock held.
#pragma once

#include <array>
#include <chrono>

#include "platform/base/ce_types.h"

namespace ce::soc {

class InterruptController;
class SimClock;
class Soc;

class InterruptService {
 public:
  InterruptService(Soc& soc, std::chrono::milliseconds holdLimit);

  BOOL bindLocked(DWORD sysIntr, HANDLE event);
  void doneLocked(DWORD sysIntr);
  void disableLocked(DWORD sysIntr);
  // The kernel's handler: re-evaluates the bound sources after a controller change.
  void sourcesChangedLocked();
  // Drops holds whose driver has not acknowledged within the hold limit.
  void expireOverdueLocked();
  // Unbinds everything (a reset of the SoC).
  void resetLocked();

 private:
  struct Binding {
    DWORD sysIntr;
    unsigned source;
    int subSource;  // -1: none
    bool holdsTime;
    HANDLE event = nullptr;
    bool serviced = false;  // fired, InterruptDone not yet called
    std::chrono::steady_clock::time_point firedAt{};
  };
  Binding* binding(DWORD sysIntr);
  void release(Binding& binding);

  Soc& soc_;
  const std::chrono::milliseconds holdLimit_;
  std::array<Binding, 4> bindings_;
};

}  // namespace ce::soc
