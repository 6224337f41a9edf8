#include "spooler/intake/service_port.h"

namespace spooler {

ce::DWORD ListenTCP3851Proc(void* /*parameter*/) {
  // FIXME: serve the framed peer list and event log requests on TCP 3851
  // until bTerminate.
  return 18;
}

}  // namespace spooler
