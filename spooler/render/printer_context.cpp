#include "spooler/render/printer_context.h"

namespace spooler {

int openPrinter() {
  // FIXME: CreateDC("pagedrv.dll", "LPT1:"), blink the indicators, set the
  // burn index from BRIGHTNESS, run the menu when the status says the key is
  // held, else beep once.
  return -1;
}

}  // namespace spooler
