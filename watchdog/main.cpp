// wd_k: the watchdog that keeps the spooler running and installs its updates.
#include "platform/window/window_constants.h"
#include "watchdog/wd_window.h"

int main() { return wd::WinMain(nullptr, ce::SW_SHOW); }
