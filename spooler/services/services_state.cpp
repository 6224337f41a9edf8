/*
 * Defines the one object that the header declares extern.
 */
#include "spooler/services/services_state.h"

namespace spooler {

ServicesState services;

}  // namespace spooler
