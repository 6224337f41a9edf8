#include "spooler/intake/status_report.h"

namespace spooler {

void SendStatusReport(const char* reason) {
  // FIXME: send the status block and the reason as one datagram to the
  // monitoring server's port 3834 and log "SEND" / "OK".
}

}  // namespace spooler
