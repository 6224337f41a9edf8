// Finding, starting and stopping the spooler program.
#pragma once

#include "platform/base/ce_types.h"
#include "platform/kernel/kernel.h"

namespace wd {

inline constexpr char16_t kSpoolerWindow[] = u"KSPOOLER";
inline constexpr char16_t kSpoolerProgram[] = u"\\ResidentFlash\\KSpooler.EXE";

// Waits of the watchdog; tests shorten them.
struct Timings {
  // Longest wait for the spooler to handle its close message; a hung spooler
  // must not hang the watchdog with it.
  ce::DWORD closeWaitMs = 5000;
  // Between two looks at the stopped spooler's exit code (16 looks at most).
  ce::DWORD exitPollMs = 1000;
  // Between two looks at the liveness file, and between delete retries.
  ce::DWORD retryMs = 1000;
};
extern Timings timings;

// The process of the spooler this watchdog started last (empty if none).
extern ce::PROCESS_INFORMATION piSpooler;

// True when a top-level window titled exactly "KSPOOLER" exists, walking the
// z-order from the shell's desktop window.
bool IsSpoolerWindowPresent();

// Starts "\ResidentFlash\KSpooler.EXE"; logs "Start KSpooler Error = %u".
bool StartSpooler();

// Sends the spooler window WM_CLOSE (waiting a bounded time), ends its
// process and waits for it to be gone.
void StopSpooler();

}  // namespace wd
