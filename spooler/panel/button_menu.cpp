#include "spooler/panel/button_menu.h"

namespace spooler {

ce::DWORD ButtonThread(void* /*parameter*/) {
  // FIXME: poll the button through GET_STATUS, feed paper on a short press
  // and run the menu on a long press or bMenuRequest, until bTerminate.
  return 0;
}

}  // namespace spooler
