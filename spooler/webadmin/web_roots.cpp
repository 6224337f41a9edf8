#include "spooler/webadmin/web_roots.h"

namespace spooler {

void RegisterWebRoots() {
  // FIXME: write the "/" and "/Printer" roots and the server values under
  // HKLM\Comm\HTTPD.
}

}  // namespace spooler
