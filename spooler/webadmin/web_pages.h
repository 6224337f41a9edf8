// The administration pages under "\ResidentFlash\WWW" and the logo list.
#pragma once

namespace spooler {

// Sorted names of the LOGO*.bmp files of "\ResidentFlash\WWW\LOGOs", each cut
// to 31 bytes; logo number n ≥ 2 is entry n − 2.
inline constexpr int kMaxLogoFiles = 128;
extern char LogoList[kMaxLogoFiles][32];
extern int nLogoCount;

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
