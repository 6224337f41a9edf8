// The state every layer of the program shares: the main window and the stop
// flag, the worker threads, the screen, the device's current address, the
// front-panel switches the print timer and the screen read, and the logo
// list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/base/ce_types.h"
#include "platform/window/window.h"

namespace spooler {

extern ce::HINSTANCE hInst;
extern ce::HWND hMainWnd;
// The program's stop flag; every worker loop leaves when it is set.
extern std::atomic<int> bTerminate;
// The current print timer, 0 when none exists.
extern ce::UINT_PTR nPrintTimerId;

// Worker threads; INVALID_HANDLE_VALUE when none runs.
extern ce::HANDLE hSOCK_TCP_9100_SRVThread;
extern ce::HANDLE hSOCK_TCP_3851_SRVThread;
extern ce::HANDLE hSOCK_UDP_SRVThread;
extern ce::HANDLE hCOM1Thread;
extern ce::HANDLE hButtonThread;

extern int nScreenWidth;
extern int nScreenHeight;
// Drawing context of the whole screen, for the status display.
extern ce::HDC hScreenDC;

// The address the device uses now.
inline constexpr std::size_t kCurrentIpCapacity = 31;
extern char szCurrentIP[kCurrentIpCapacity + 1];

// Announcements still to make after start (three, one per print timer tick).
extern std::atomic<std::int16_t> nAnnounceCount;
// The long test, switched by the front-panel menu and run by the print timer.
extern std::atomic<int> bLongTest;

// Sorted names of the LOGO*.bmp files of "\ResidentFlash\WWW\LOGOs", each cut
// to 31 bytes; logo number n ≥ 2 is entry n − 2.
inline constexpr int kMaxLogoFiles = 128;
extern char LogoList[kMaxLogoFiles][32];
extern int nLogoCount;
// Logo files counted at start-up; the print timer rewrites the logo pages
// when the count changes.
extern int nLogoFileCount;

// Sends WM_CLOSE to the main window and waits until it is handled.
void SendCloseToMainWindow();

}  // namespace spooler
