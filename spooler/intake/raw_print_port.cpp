#include "spooler/intake/raw_print_port.h"

namespace spooler {

ce::DWORD ListenTCP9100Proc(void* parameter) {
  // FIXME: listen on TCP 9100, collect each transfer in "\temp1", answer the
  // control frames and spool the jobs until bTerminate.
  return 18;
}

}  // namespace spooler
