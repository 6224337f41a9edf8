// The service port, TCP 3851: peer list management and event log read-out.
#pragma once

#include "platform/base/ce_types.h"

namespace spooler {

ce::DWORD ListenTCP3851Proc(void* parameter);

}  // namespace spooler
