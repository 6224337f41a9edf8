#include "spooler/base/upcalls.h"

namespace spooler {

Upcalls upcalls;

}  // namespace spooler
