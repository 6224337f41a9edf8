// KSpooler: the printer's spooler program.
#include "platform/window/window_constants.h"
#include "spooler/program/main_window.h"

int main() { return spooler::WinMain(nullptr, ce::SW_SHOW); }
