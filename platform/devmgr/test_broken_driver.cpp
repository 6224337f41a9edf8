// A library that lacks most stream entry points: the device manager must
// refuse it.
#include "platform/devmgr/stream_driver.h"

PLOVEN_DRIVER_EXPORT ce::DWORD BRK_Init(ce::DWORD context) { return context; }
