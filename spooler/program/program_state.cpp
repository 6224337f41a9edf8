#include "spooler/program/program_state.h"

namespace spooler {

ProgramState program;

}  // namespace spooler
