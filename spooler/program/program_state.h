// The print timer's state, as one object `program` under the device's own
// names. Reset() puts it back as the program starts (start of a test).
#pragma once

#include "platform/base/ce_types.h"

namespace spooler {

struct ProgramState {
  // Ticks of the print timer since start.
  ce::UINT nTick = 0;
  // The long test's count and the time of its last job (shared.bLongTest
  // switches it).
  unsigned nLongTestCount = 0;
  ce::SYSTEMTIME stLongTestTime{};

  void Reset() { *this = ProgramState{}; }
};

extern ProgramState program;

}  // namespace spooler
