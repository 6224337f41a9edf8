/*
 * Keeps one spooler process running by finding its window, launching the program and shutting it
 * down again. The launch stores process and thread handles in the shared piSpooler, and a later
 * stop uses them to end that process. The window search and the process record are independent: a
 * spooler that somebody else started is found by its title, yet piSpooler stays empty for it. The
 * handles outlive a stop and are closed only when the next start begins.
 */
#include "watchdog/spooler_control.h"

#include <cstdio>
#include <string_view>

#include "platform/window/window.h"
#include "watchdog/watchdog_log.h"

namespace wd {

Timings timings;
ce::PROCESS_INFORMATION piSpooler{};

namespace {

// With the default exitPollMs of 1000 the wait after termination ends after about 16 seconds at
// the latest.
constexpr int kExitPolls = 16;

bool IsSpoolerTitle(ce::HWND window) {
  ce::WCHAR title[257] = {};
  const int n = ce::GetWindowTextW(window, title, 256);
  // The view is built from the returned length, so the whole title must match: "KSPOOLER 2" is not
  // the spooler.
  return n >= 0 && std::u16string_view(title, static_cast<std::size_t>(n)) == kSpoolerWindow;
}

void CloseProcessHandles() {
  if (piSpooler.hThread != nullptr) ce::CloseHandle(piSpooler.hThread);
  if (piSpooler.hProcess != nullptr) ce::CloseHandle(piSpooler.hProcess);
  piSpooler = ce::PROCESS_INFORMATION{};
}

}  // namespace

bool IsSpoolerWindowPresent() {
  ce::HWND desktop = ce::FindWindowW(u"DesktopExplorerWindow", nullptr);
  if (desktop == nullptr) {
    // Without the shell's desktop there is no z-order to walk from; look the
    // title up directly rather than start a second spooler.
    ce::HWND window = ce::FindWindowW(nullptr, kSpoolerWindow);
    return window != nullptr && IsSpoolerTitle(window);
  }
  // GW_HWNDFIRST goes to the top of the desktop window's siblings, so the walk covers windows
  // above the desktop as well as below it.
  for (ce::HWND window = ce::GetWindow(desktop, ce::GW_HWNDFIRST); window != nullptr;
       window = ce::GetWindow(window, ce::GW_HWNDNEXT)) {
    if (IsSpoolerTitle(window)) return true;
  }
  return false;
}

bool StartSpooler() {
  // The handles of the previous process must go before CreateProcessW overwrites the record, or
  // they would leak.
  CloseProcessHandles();
  ce::STARTUPINFOW startup{sizeof(ce::STARTUPINFOW)};
  if (ce::CreateProcessW(kSpoolerProgram, nullptr, nullptr, nullptr, ce::FALSE, ce::CREATE_NEW_CONSOLE,
                         nullptr, nullptr, &startup, &piSpooler)) {
    return true;
  }
  piSpooler = ce::PROCESS_INFORMATION{};
  char text[64];
  std::snprintf(text, sizeof text, "Start KSpooler Error = %u", unsigned{ce::GetLastError()});
  WriteLog("ERR ", text);
  return false;
}

void StopSpooler() {
  if (ce::HWND window = ce::FindWindowW(kSpoolerWindow, nullptr)) {
    ce::DWORD_PTR result = 0;
    const ce::LRESULT handled = ce::SendMessageTimeoutW(window, ce::WM_CLOSE, 0, 0, ce::SMTO_ABORTIFHUNG,
                                                        timings.closeWaitMs, &result);
    WriteLog("SNDM", "Send message to window KSPOOLER");
    if (handled == 0) WriteLog("ERR ", "KSPOOLER did not handle the close message");
  }
  // Without a process of its own the watchdog has nothing to end or wait for; the close message
  // was all it could do.
  if (piSpooler.hProcess == nullptr) return;
  ce::TerminateProcess(piSpooler.hProcess, 0);
  for (int i = 0; i < kExitPolls; ++i) {
    ce::DWORD exitCode = 0;
    // Stops polling as soon as the exit code differs from STILL_ACTIVE, or when it cannot be read
    // at all.
    if (!ce::GetExitCodeProcess(piSpooler.hProcess, &exitCode) || exitCode != ce::STILL_ACTIVE) break;
    ce::Sleep(timings.exitPollMs);
  }
}

}  // namespace wd
