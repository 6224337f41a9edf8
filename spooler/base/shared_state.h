// The state every layer of the program shares, as one object `shared` under
// the device's own names: the main window and the stop flag, the worker
// threads, the device's name, identifier and address, the screen and its
// drawing objects, the status line, the front-panel flags and key buffer,
// the logo list and the printer drawing context. Members start as the
// program starts; Reset() puts them all back (start of a test).
//
// Flags several threads read are atomics, used like plain ints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/ce_types.h"
#include "platform/gdi/gdi_screen.h"
#include "platform/window/window.h"
#include "spooler/base/copyable_atomic.h"

namespace spooler {

class PrinterDC;
// The graphics system's printer drawing context object (printer_context.cpp).
PrinterDC* GdiPrinter();

// The device's network name, up to 63 characters.
inline constexpr std::size_t kPrintServerNameCapacity = 63;
// The address the device uses now.
inline constexpr std::size_t kCurrentIpCapacity = 31;
// 8-bit result of ToScratchAnsi.
inline constexpr std::size_t kScratchSize = 256;
inline constexpr std::size_t kKeyBufferSize = 128;
// Sorted names of the LOGO*.bmp files of "\ResidentFlash\WWW\LOGOs", each cut
// to 31 bytes; logo number n ≥ 2 is entry n − 2.
inline constexpr int kMaxLogoFiles = 128;

struct SharedState {
  // The program and its window.
  ce::HINSTANCE hInst = nullptr;
  ce::HWND hMainWnd = nullptr;
  // The program's stop flag; every worker loop leaves when it is set.
  CopyableAtomic<int> bTerminate{0};
  // The current print timer, 0 when none exists.
  ce::UINT_PTR nPrintTimerId = 0;

  // Worker threads; INVALID_HANDLE_VALUE when none runs.
  ce::HANDLE hSOCK_TCP_9100_SRVThread = ce::INVALID_HANDLE_VALUE;
  ce::HANDLE hSOCK_TCP_3851_SRVThread = ce::INVALID_HANDLE_VALUE;
  ce::HANDLE hSOCK_UDP_SRVThread = ce::INVALID_HANDLE_VALUE;
  ce::HANDLE hCOM1Thread = ce::INVALID_HANDLE_VALUE;
  ce::HANDLE hButtonThread = ce::INVALID_HANDLE_VALUE;

  // The device: its name, unique identifier (11 hexadecimal characters once
  // read), fifth MAC byte × 256 + sixth, and the address it uses now.
  char szPrintServerName[kPrintServerNameCapacity + 1] = "PLOVEN-600";
  std::u16string strDeviceId;
  ce::UINT nMacNumber = 0;
  char szCurrentIP[kCurrentIpCapacity + 1] = "";
  // The system time as last read by the event log, the clock line and the
  // date file writer; texts that show "now" use it without reading the clock
  // again.
  ce::SYSTEMTIME stCurrentTime{};
  // 8-bit result of ToScratchAnsi.
  char szScratch[kScratchSize] = {};

  // The screen: its size and drawing context, and the objects
  // CreateScreenObjects makes for the whole run. The status font is Tahoma
  // at the system font's height; the title font (also the clock's and the
  // menu's smaller one) is 5 pixels smaller.
  int nScreenWidth = 0;
  int nScreenHeight = 0;
  ce::HDC hScreenDC = nullptr;
  ce::HFONT hStatusFont = nullptr;
  ce::HFONT hTitleFont = nullptr;
  ce::HBRUSH hBackgroundBrush = nullptr;
  ce::HPEN hBackgroundPen = nullptr;
  ce::HPEN hOutlinePen = nullptr;
  // For the front-panel menu: the text colour (its cursor arrow) and black.
  ce::HBRUSH hTextBrush = nullptr;
  ce::HPEN hTextPen = nullptr;
  ce::HBRUSH hBlackBrush = nullptr;
  ce::HPEN hBlackPen = nullptr;
  // The text last given to ShowStatusLine while the menu was not active.
  // Written by several threads: read it through StatusLineText().
  std::u16string strStatusLine;
  // The engine status bytes 1–3 the printer state check saw last.
  int lastStatus1 = 0xFF;
  int lastStatus2 = 0xFF;
  int lastStatus3 = 0xFF;
  // Set once a job has set the clock; the clock line is drawn only then.
  CopyableAtomic<int> bClockValid{0};
  // The paper alarm is signalled (indicator 1 blinks every tick).
  CopyableAtomic<int> bPaperAlarm{0};

  // The front panel: the menu owns the screen and the button; the menu is
  // asked for (MENU typed); the long test it switches, run by the print
  // timer; the announcements still to make after start (three, one per
  // print timer tick).
  CopyableAtomic<int> bMenuActive{0};
  CopyableAtomic<int> bMenuRequest{0};
  CopyableAtomic<int> bLongTest{0};
  CopyableAtomic<std::int16_t> nAnnounceCount{3};
  // Keys typed on an attached keyboard: virtual-key codes, NUL after the
  // last; codes stored (0–127) and the menu's read mark.
  char szKeyBuffer[kKeyBufferSize] = {};
  CopyableAtomic<ce::UINT> nKeyCount{0};
  CopyableAtomic<ce::UINT> nKeyRead{0};

  // The logo list and its length; the logo files counted at start-up (the
  // print timer rewrites the logo pages when the count changes).
  char LogoList[kMaxLogoFiles][32] = {};
  int nLogoCount = 0;
  int nLogoFileCount = 0;

  // The printer of the program (the graphics system's by default); a test
  // puts an object of its own in its place.
  PrinterDC* dcPrinter = GdiPrinter();

  void Reset() { *this = SharedState{}; }
};

extern SharedState shared;

// Sends WM_CLOSE to the main window and waits until it is handled.
void SendCloseToMainWindow();

}  // namespace spooler
