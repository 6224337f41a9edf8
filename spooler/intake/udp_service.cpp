#include "spooler/intake/udp_service.h"

namespace spooler {

ce::DWORD ListenUDP3835Proc(void* /*parameter*/) {
  // FIXME: answer name queries and relay requests on UDP 3835 until bTerminate.
  return 18;
}

void CloseUdpServiceSocket() {
  // FIXME: close the current UDP service socket when it is open and mark it closed.
}

}  // namespace spooler
