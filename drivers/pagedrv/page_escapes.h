// The printer's own commands as driver escapes: each becomes a command
// block behind the lines already buffered, or a read-back of engine state
// or setup.
#pragma once

#include "drivers/pagedrv/port_context.h"
#include "platform/base/ce_types.h"

namespace pagedrv {

// Handles escape `code` with its input and output. Returns the escape's
// result (1 done, 0 refused or failed); unknown codes set the last error to
// ERROR_INVALID_FUNCTION. Input shorter than the escape's record is refused
// (0, ERROR_INVALID_PARAMETER, nothing sent); output is written only up to
// `outSize`.
ce::ULONG HandleEscape(PortContext& port, ce::ULONG code, ce::ULONG inSize, const void* in, ce::ULONG outSize,
                       void* out);

}  // namespace pagedrv
