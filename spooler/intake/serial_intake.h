// The serial intake on COM1.
#pragma once

#include "platform/base/ce_types.h"

namespace spooler {

// Opens and configures COM1 from the settings.
void ConfigureCom1();
// Thread routine: collects transfers from COM1 until bTerminate.
ce::DWORD ListenCOM1Proc(void* parameter);

}  // namespace spooler
