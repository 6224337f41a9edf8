// KSpooler: the printer's spooler program.
#include <cstdlib>
#include <cstring>

#include "platform/window/window_constants.h"
#include "spooler/program/job_traces.h"
#include "spooler/program/main_window.h"

int main() {
  // The host's console shows what the interpreter did with each job; with
  // no console (PLOVEN_JOB_TRACES unset) nothing is traced.
  const char* traces = std::getenv("PLOVEN_JOB_TRACES");
  if (traces != nullptr && std::strcmp(traces, "1") == 0) spooler::InstallJobTraces();
  return spooler::WinMain(nullptr, ce::SW_SHOW);
}
