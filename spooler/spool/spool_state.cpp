#include "spooler/spool/spool_state.h"

namespace spooler {

SpoolState spool;

}  // namespace spooler
