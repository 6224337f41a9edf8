// The UDP service: name queries on port 3835, announcements on port 3834.
#pragma once

#include "platform/base/ce_types.h"

namespace spooler {

ce::DWORD ListenUDP3835Proc(void* parameter);

// Closes the socket the service is waiting on, if any (shut-down).
void CloseUdpServiceSocket();

}  // namespace spooler
