// The start-up sequence of the main window's creation, in the device's order.
// Every step runs whatever the one before gave, except a failed Winsock
// start, after which the program idles with its window.

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/fs/fs.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/status_display.h"
#include "spooler/intake/peer_delivery.h"
#include "spooler/intake/raw_print_port.h"
#include "spooler/intake/serial_intake.h"
#include "spooler/intake/service_port.h"
#include "spooler/intake/udp_service.h"
#include "spooler/intake/winsock_session.h"
#include "spooler/panel/button_menu.h"
#include "spooler/program/main_window.h"
#include "spooler/program/print_timer.h"
#include "spooler/program/upcalls.h"
#include "spooler/render/font_installation.h"
#include "spooler/render/page_surface.h"
#include "spooler/services/device_clock.h"
#include "spooler/services/device_identity.h"
#include "spooler/services/status_report.h"
#include "spooler/spool/spool_store.h"
#include "spooler/spool/status_file.h"
#include "spooler/webadmin/web_pages.h"
#include "spooler/webadmin/web_roots.h"

namespace spooler {

namespace {

// Longest device path; a longer word in LastDoc.txt names no file.
constexpr std::size_t kMaxPath = 260;

// The parent folder has to come first. After the first start the folders exist and the calls fail,
// which is why their results are not looked at.
void CreateSpoolFolders() {
  for (const char16_t* folder : {kSpoolFolder, kSpoolInFolder, kSpoolOutFolder, kSpoolBackupFolder}) {
    ce::CreateDirectoryW(folder, nullptr);
  }
}

// Sizes the shell's desktop to the screen and hides the task bar and the
// input panel button.
void ArrangeShell() {
  if (ce::HWND desktop = ce::FindWindowW(u"DesktopExplorerWindow", nullptr)) {
    ce::SetWindowPos(desktop, nullptr, 0, 0, shared.nScreenWidth, shared.nScreenHeight,
                     ce::SWP_NOMOVE | ce::SWP_NOZORDER | ce::SWP_NOACTIVATE);
  }
  // A shell without one of these windows is no error; the step is skipped.
  for (const char16_t* shellClass : {u"HHTaskBar", u"MS_SIPBUTTON"}) {
    if (ce::HWND window = ce::FindWindowW(shellClass, nullptr)) {
      ce::EnableWindow(window, ce::FALSE);
      ce::ShowWindow(window, ce::SW_HIDE);
      ce::UpdateWindow(window);
    }
  }
}

void HideCursor() {
  // ShowCursor moves a counter, and the pointer disappears only when it falls below 0. The limit
  // of ten keeps a counter that never gets there from holding up the start.
  for (int i = 0; i < 10; ++i) {
    if (ce::ShowCursor(ce::FALSE) < 0) break;
  }
  ce::SetCursorPos(shared.nScreenWidth, shared.nScreenHeight);
}

}  // namespace

void AdoptOwnAddress(const std::string& address) {
  CopyToField(shared.szCurrentIP, address.c_str());
  WriteLog("IPAD", address);
  // An unchanged address also ends here, so an ordinary start does not write the settings again.
  if (address.find("192.168.55") != std::string::npos || address == Settings.ipAddress) return;
  CopyToField(Settings.ipAddress, address.c_str());
  WriteSettings();
  // These two are saved as the setting but leave the pages alone, as no other host can reach the
  // device by them.
  if (address != "0.0.0.0" && address != "127.0.0.1") RewriteNetworkPages();
}

namespace {

// Has to follow StartThread directly, since another system call in between could change the last
// error. The box is modal: start-up waits until it is answered.
void ReportThreadFailure(ce::HANDLE thread, const char16_t* caption) {
  if (thread != nullptr && thread != ce::INVALID_HANDLE_VALUE) return;
  const std::u16string text = [] {
    const std::string digits = std::to_string(ce::GetLastError());
    return std::u16string(digits.begin(), digits.end());
  }();
  ce::MessageBoxW(shared.hMainWnd, text.c_str(), caption, ce::MB_OK);
}

// CreateThread reports failure with null. The thread fields use INVALID_HANDLE_VALUE for "no
// thread", the value EndWorker leaves in them as well.
ce::HANDLE StartThread(ce::LPTHREAD_START_ROUTINE routine) {
  ce::HANDLE thread = ce::CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
  return thread != nullptr ? thread : ce::INVALID_HANDLE_VALUE;
}

void StartWorkerThreads() {
  shared.hSOCK_TCP_9100_SRVThread = StartThread(ListenTCP9100Proc);
  ReportThreadFailure(shared.hSOCK_TCP_9100_SRVThread, u"TCP 9100 Thread Create Error");
  shared.hSOCK_TCP_3851_SRVThread = StartThread(ListenTCP3851Proc);
  ReportThreadFailure(shared.hSOCK_TCP_3851_SRVThread, u"TCP 3851 Thread Create Error");
  shared.hSOCK_UDP_SRVThread = StartThread(ListenUDP3835Proc);
  ReportThreadFailure(shared.hSOCK_UDP_SRVThread, u"UDP Thread Create Error");
  shared.hButtonThread = StartThread(ButtonThread);
  ReportThreadFailure(shared.hButtonThread, u"Button Thread Create Error");

  ConfigureCom1();
  shared.hCOM1Thread = StartThread(ListenCOM1Proc);
  // A failed COM1 thread shows no box, unlike the others: Sleep(0) merely yields, and the start
  // goes on.
  if (shared.hCOM1Thread == ce::INVALID_HANDLE_VALUE) ce::Sleep(0);
}

// Sets only the first tick; PrintTimerProc sets the ones after it. The timer has no window, so its
// ticks come through the main thread's message loop, which starts after OnCreate has returned.
void StartPrintTimer() {
  shared.nPrintTimerId = ce::SetTimer(nullptr, 0, 1000, PrintTimerProc);
  if (shared.nPrintTimerId == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Timer Create Error = %u", unsigned{ce::GetLastError()});
    WriteLog("ERR ", text);
  }
}

}  // namespace

void RecoverInterruptedJob() {
  std::FILE* file = ce::fopen(kLastDocPath, "rt");
  if (file == nullptr) return;
  std::string path;
  int c;
  while ((c = std::getc(file)) != EOF && std::isspace(static_cast<unsigned char>(c))) {
  }
  // Begins with the character that ended the loop above, the first one that is not blank, or EOF.
  while (c != EOF && c != '\0' && !std::isspace(static_cast<unsigned char>(c))) {
    // Stops growing at 261 characters. That is enough for the check below to recognise an overlong
    // word, while the rest is read and dropped.
    if (path.size() <= kMaxPath) path.push_back(static_cast<char>(c));
    c = std::getc(file);
  }
  std::fclose(file);
  if (path.empty()) return;
  if (path.size() <= kMaxPath) {
    std::u16string widePath;
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE0
    // becomes 0x00E0, not 0xFFE0.
    for (char byte : path) widePath.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
    ce::DeleteFileW(widePath.c_str());
  }
  WriteLog("REMV", path);
}

void OnCreate(ce::HWND window) {
  // Stored first because CreateWindowExW has not returned yet, and steps below, such as the box of
  // ReportThreadFailure, need the handle.
  shared.hMainWnd = window;
  RegisterUpcalls();
  if (!StartWinsock()) {
    WriteLog("ERR ", "Could not initialize Winsock");
    return;
  }
  CreateSpoolFolders();
  CopyDriverFiles();
  ReadDeviceId();
  RegisterWebRoots();
  // Both sizes are needed by the next two calls, for the desktop and for the pointer's position.
  shared.nScreenWidth = ce::GetSystemMetrics(ce::SM_CXSCREEN);
  shared.nScreenHeight = ce::GetSystemMetrics(ce::SM_CYSCREEN);
  ArrangeShell();
  HideCursor();
  shared.hScreenDC = ce::GetDC(nullptr);
  CreateScreenObjects();
  shared.nLogoFileCount = ScanLogoFiles();
  // Must come before AdoptOwnAddress, which compares the address with Settings and may save them
  // all; with settings not yet read it would save the wrong ones.
  ReadSettings();
  // The logo pages offer the logo files there are now and the logo the
  // settings name, also when the files changed while the device was off.
  RewriteLogoPages();
  RestoreClock();
  // Done before the print timer exists, so no tick can find the interrupted job and print it
  // again.
  RecoverInterruptedJob();
  RemoveUnmarkedJobs();
  // A printer that does not open only changes the status line; intake and timer still start.
  if (openPrinter() < 0) ShowStatusLine(u"FATAL ERROR!");
  ReadMacAddress();
  AdoptOwnAddress(SelectOwnAddress());
  DrawMainWindow(1);
  LoadPeerList();
  SendStatusReport("Start");
  CreatePageSurface();
  installFonts();
  // The workers run beside this thread from here on, so the settings, the spool folders and the
  // page surface are prepared before them.
  StartWorkerThreads();

  char text[128];
  // A version of 150 gives "Ver.1.50"; the two-digit form keeps the zero, so 105 would give
  // "Ver.1.05".
  std::snprintf(text, sizeof text, "%s   Ver.%u.%.2u", shared.szPrintServerName, unsigned(nVersion / 100),
                unsigned(nVersion % 100));
  WriteLog("STRT", text);
  WritePrintServerName();
  StartPrintTimer();
}

}  // namespace spooler
