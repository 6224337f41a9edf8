// The report to the monitoring server (UDP port 3834).
#pragma once

namespace spooler {

// Sends the status block of the PrintServerName file followed by `reason`.
void SendStatusReport(const char* reason);

}  // namespace spooler
