#include "spooler/core/status_display.h"

namespace spooler {

std::atomic<int> bMenuActive{0};
std::u16string strStatusLine;

void CreateScreenObjects() {
  // FIXME: create the Tahoma status and title fonts from the system font,
  // the background brush and pen and the menu's brushes and pens.
}

void ShowStatusLine(const std::u16string& text) {
  if (bMenuActive) return;
  strStatusLine = text;
  // FIXME: draw the text and 26 blanks at (8, 28) with the status font.
}

void DrawClockLine() {
  // FIXME: draw "HH:MM:SS" in the bottom-right corner once a job set the clock.
}

void DrawMainWindow(int from) {
  // FIXME: clear the screen, draw the title bar with the version, then the
  // printer state and the clock unless the menu is active.
}

bool CheckPrinterState(int force) {
  // FIXME: read the engine status and show the lid, paper or ready text.
  // Without a printer drawing context nothing can be printed.
  return false;
}

}  // namespace spooler
