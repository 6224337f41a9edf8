/*
 * Defines the one shared state object and closes the main window through it.
 */
#include "spooler/base/shared_state.h"

namespace spooler {

SharedState shared;

void SendCloseToMainWindow() {
  if (shared.hMainWnd != nullptr) ce::SendMessageW(shared.hMainWnd, ce::WM_CLOSE, 0, 0);
}

}  // namespace spooler
