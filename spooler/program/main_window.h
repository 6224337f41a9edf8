// The spooler's one window "KSPOOLER": the program entry, the window
// procedure, and the process-wide state of start-up and shut-down.
//
// Everything is started from the window's creation: spool folders, settings,
// screen, printer, the intake and button threads and the print timer. The
// watchdog finds the program by the window's name and stops it with
// WM_CLOSE.
#pragma once

#include <string>

#include "platform/base/ce_types.h"
#include "platform/window/window.h"
#include "spooler/base/shared_state.h"

namespace spooler {

inline constexpr char16_t kMainWindowName[] = u"KSPOOLER";

// Web form results posted by the web server's extension.
inline constexpr ce::UINT WM_NETWORK_FORM = 0x600;
inline constexpr ce::UINT WM_SERIAL_FORM = 0x601;
inline constexpr ce::UINT WM_LOGO_FORM = 0x602;

// Program entry: registers the class, creates the window, runs the message
// loop; returns 0.
int WinMain(ce::HINSTANCE instance, int showCommand);

ce::LRESULT MainWndProc(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam);

// The start-up sequence of the window's creation.
void OnCreate(ce::HWND window);
// The shut-down sequence of WM_CLOSE and WM_DESTROY.
void ShutDown();

// Deletes the job file named in "\ResidentFlash\LastDoc.txt" (the job being
// printed when the program last stopped) and logs "REMV".
void RecoverInterruptedJob();

// Takes the device's own address into szCurrentIP ("IPAD" log line); an
// address outside 192.168.55.x that differs from the IPADDRESS setting
// becomes that setting and is saved.
void AdoptOwnAddress(const std::string& address);

}  // namespace spooler
