// The administration pages under "\ResidentFlash\WWW" and the logo list.
#pragma once

#include "spooler/base/shared_state.h"

namespace spooler {

// LogoList and nLogoCount, which these fill, are shared state
// (spooler/base/shared_state.h).

// Rebuilds LogoList; returns the number of names.
int ScanLogoFiles();
// Counts the logo files (at most 128) without touching the list.
int CountLogoFiles();
// Rewrites the links and the address block of the pages.
void RewriteNetworkPages();
// Regenerates the logo choice of both logo pages.
void RewriteLogoPages();
// Regenerates the serial-settings block of the serial-port pages.
void RewriteSerialPages();

// The platform's wait cursor at the centre of the screen, and the cursor
// moved to the bottom-right corner and hidden again.
void ShowWaitCursor();
void HideWaitCursor();

}  // namespace spooler
