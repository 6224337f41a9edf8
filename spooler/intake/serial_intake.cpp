#include "spooler/intake/serial_intake.h"

namespace spooler {

void ConfigureCom1() {
  // FIXME: open "COM1:" and set speed, framing, flow control, queues and
  // time-outs from the settings.
}

ce::DWORD ListenCOM1Proc(void* /*parameter*/) {
  // FIXME: collect transfers into "\temp2", answer control frames with the
  // check byte and acknowledgement, spool or relay the jobs.
  return 18;
}

}  // namespace spooler
