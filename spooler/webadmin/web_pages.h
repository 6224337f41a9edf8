// The administration pages under "\ResidentFlash\WWW" and the logo list.
#pragma once

#include "spooler/webadmin/logo_list.h"

namespace spooler {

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
