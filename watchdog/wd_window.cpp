/*
 * Runs the watchdog as a window with a message loop whose timer drives all periodic work. Window
 * messages only record a request or begin the shutdown; liveness check, spooler start and update
 * happen in the tick, on the same thread. The timer is armed when the window is created and
 * re-armed after each tick. Shutdown posts the quit message and closes the window, whose
 * destruction stops the timer, and the loop then ends.
 */
#include "watchdog/wd_window.h"

#include <cstdio>

#include "platform/kernel/kernel.h"
#include "watchdog/liveness.h"
#include "watchdog/spooler_control.h"
#include "watchdog/updater.h"
#include "watchdog/watchdog_log.h"

namespace wd {

ce::HWND hWatchdogWnd = nullptr;
ce::UINT nTick = 0;
std::atomic<bool> bUpdateRequest{false};

namespace {

ce::UINT_PTR nTimerId = 0;
// Set once the window is being destroyed, so that the stop routine of the
// destruction does not close the window a second time.
bool bDestroying = false;

enum class StopProgram { No, Yes };

// Logs the reason and pauses; with Yes it also ends the program. Closing the window leads to
// WM_DESTROY, which calls this routine again, and bDestroying keeps that inner call from sending
// another WM_CLOSE.
void StopRoutine(const std::string& text, StopProgram stop) {
  WriteLog("ERR ", text);
  ce::Sleep(1000);
  if (stop == StopProgram::No) return;
  ce::PostQuitMessage(0);
  if (!bDestroying && hWatchdogWnd != nullptr) {
    ce::SendMessageW(hWatchdogWnd, ce::WM_ACTIVATE, ce::WA_ACTIVE, 0);
    ce::SendMessageW(hWatchdogWnd, ce::WM_CLOSE, 0, 0);
  }
}

// Callers build this text as an argument, so the error code is read before StopRoutine's own calls
// can change it.
std::string TimerError() {
  char text[64];
  std::snprintf(text, sizeof text, "Timer Create Error = %u", unsigned{ce::GetLastError()});
  return text;
}

}  // namespace

void RunTick() {
  ++nTick;
  // The branches cannot meet, as a multiple of 120 ends in 0. A spooler ended at tick 120 is
  // therefore missed and started again at tick 121.
  if (nTick % 120 == 0) {
    CheckLiveness(timings.retryMs);
  } else if (nTick % 10 == 1) {
    if (!IsSpoolerWindowPresent()) StartSpooler();
  }
  // Reads and clears the flag in one step, so several device messages before a tick cause one
  // check, and one arriving later is kept for the next tick.
  if (bUpdateRequest.exchange(false)) {
    if (UpdateCheck()) RunUpdate();
  }
}

void WatchdogTimerProc(ce::HWND /*window*/, ce::UINT /*message*/, ce::UINT_PTR /*timerId*/,
                       ce::DWORD /*tickCount*/) {
  // With the timer off during the tick, a long update or stop queues no further ticks. nTick thus
  // counts calls rather than seconds.
  ce::KillTimer(nullptr, nTimerId);
  RunTick();
  // Without a window SetTimer hands out a new id, which must be stored for the next KillTimer.
  nTimerId = ce::SetTimer(nullptr, 0, 1000, WatchdogTimerProc);
  if (nTimerId == 0) StopRoutine(TimerError(), StopProgram::No);
}

ce::LRESULT WatchdogWndProc(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) {
  switch (message) {
    case ce::WM_CREATE:
      hWatchdogWnd = window;
      nTimerId = ce::SetTimer(nullptr, 0, 1000, WatchdogTimerProc);
      if (nTimerId == 0) {
        StopRoutine(TimerError(), StopProgram::Yes);
        return 0;
      }
      WriteLog("STRT");
      return 0;
    case ce::WM_DESTROY:
      bDestroying = true;
      WriteLog("EXIT", Cp1251("нормальное завершение"));
      if (nTimerId != 0) ce::KillTimer(nullptr, nTimerId);
      nTimerId = 0;
      StopRoutine(Cp1251("нормальное завершение"), StopProgram::Yes);
      return 0;
    case ce::WM_HIBERNATE:
      StopRoutine("resources running low", StopProgram::Yes);
      return 0;
    case ce::WM_DEVICECHANGE:
      // The kind of device change is not examined: a removal requests a check just as an arrival
      // does.
      bUpdateRequest = true;
      return 1;
    case ce::WM_ERASEBKGND:
    case ce::WM_SETTINGCHANGE:
    case ce::WM_SETCURSOR:
    case ce::WM_MOUSEMOVE:
      return 1;
    default:
      return ce::DefWindowProcW(window, message, wParam, lParam);
  }
}

int WinMain(ce::HINSTANCE instance, int showCommand) {
  ce::WNDCLASSW windowClass{};
  windowClass.style = ce::CS_HREDRAW | ce::CS_VREDRAW;
  windowClass.lpfnWndProc = WatchdogWndProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWatchdogWindow;
  if (ce::RegisterClassW(&windowClass) == 0) return 0;

  ce::HWND window = ce::CreateWindowExW(0, kWatchdogWindow, kWatchdogWindow, ce::WS_VISIBLE, 0, 0, 640, 480,
                                        nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 0;
  ce::ShowWindow(window, showCommand);
  ce::UpdateWindow(window);

  ce::MSG message;
  // Both WM_QUIT (0) and an error (-1) end the loop.
  while (ce::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ce::TranslateMessage(&message);
    ce::DispatchMessageW(&message);
  }
  WriteLog("ERR ", "ExitWD");
  ce::Sleep(1000);
  return 0;
}

}  // namespace wd
