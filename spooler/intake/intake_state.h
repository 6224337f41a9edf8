// The intake's state, as one object `intake` under the device's own names.
// Reset() puts it back as the program starts (start of a test).
#pragma once

#include <cstdint>

#include "platform/base/ce_types.h"
#include "spooler/base/copyable_atomic.h"
#include "spooler/intake/raw_print_port.h"

namespace spooler {

struct IntakeState {
  // The raw print port's quiet limit in force (tests on a loaded machine
  // widen it).
  CopyableAtomic<ce::DWORD> nQuietLimitMs{kQuietLimitMs};
  // Counts accepts and receives of the raw print port, to find the
  // connection idle longest.
  std::uint64_t nConnectionActivity = 0;
  // COM1, or INVALID_HANDLE_VALUE when it is not open.
  ce::HANDLE hCOM1Port = ce::INVALID_HANDLE_VALUE;

  void Reset() { *this = IntakeState{}; }
};

extern IntakeState intake;

}  // namespace spooler
