// The serial intake on COM1.
#pragma once

#include "platform/base/ce_types.h"

namespace spooler {

// COM1, or INVALID_HANDLE_VALUE when it is not open.
extern ce::HANDLE hCOM1Port;

// Opens and configures COM1 from the settings.
void ConfigureCom1();
// Thread routine: collects transfers from COM1 until bTerminate.
ce::DWORD ListenCOM1Proc(void* parameter);

}  // namespace spooler
