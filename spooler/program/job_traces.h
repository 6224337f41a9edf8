// The traces of the jobs the spooler prints, written beside the device's
// paper for the host's console: DeviceRoot()/paper/trace/<ended ms>-<job>.json,
// where <job> is the spool's job number ("job" for the menu's own
// printouts). Host-side: the device itself has no such folder.
#pragma once

namespace spooler {

// Installs the job observer that writes the traces (KSpooler's main).
void InstallJobTraces();

}  // namespace spooler
