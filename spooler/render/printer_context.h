// The printer drawing context on "pagedrv.dll" / "LPT1:" and the job context
// that prints through it.
#pragma once

namespace spooler {

// Creates the printer drawing context, sets the engine's indicators and
// burn level from the settings, and runs the menu when the button is held.
// Returns 0, or −1 when there is no printer.
int openPrinter();

}  // namespace spooler
