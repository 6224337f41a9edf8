/*
 * Defines the single `webadmin` object that the header declares.
 */
#include "spooler/webadmin/webadmin_state.h"

namespace spooler {

WebAdminState webadmin;

}  // namespace spooler
