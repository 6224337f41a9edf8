#include "spooler/intake/intake_state.h"

namespace spooler {

IntakeState intake;

}  // namespace spooler
