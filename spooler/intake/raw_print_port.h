// The raw print port, TCP 9100.
#pragma once

#include "platform/base/ce_types.h"

namespace spooler {

// Thread routine: accepts jobs and control frames on TCP port 9100.
ce::DWORD ListenTCP9100Proc(void* parameter);

}  // namespace spooler
