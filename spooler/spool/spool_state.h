// The spool store's state, as one object `spool`. Reset() puts it back as
// the program starts (start of a test).
#pragma once

namespace spooler {

struct SpoolState {
  // Number of the next backup copy (1 … 5).
  int nBackupIndex = 1;

  void Reset() { *this = SpoolState{}; }
};

extern SpoolState spool;

}  // namespace spooler
