// The watchdog program: one window "WD", one thread, one one-second timer
// that keeps the spooler running and installs its updates.
#pragma once

#include <atomic>

#include "platform/base/ce_types.h"
#include "platform/window/window.h"

namespace wd {

inline constexpr char16_t kWatchdogWindow[] = u"WD";

extern ce::HWND hWatchdogWnd;
// Ticks of the timer since start.
extern ce::UINT nTick;
// Set by a device-change message, consumed by the next timer call.
extern std::atomic<bool> bUpdateRequest;

// Program entry: window, message loop; returns 0 after "ExitWD".
int WinMain(ce::HINSTANCE instance, int showCommand);

ce::LRESULT WatchdogWndProc(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam);

// One tick of the watchdog: liveness check every 120 ticks, window check on
// ticks 1, 11, 21, …, and the update check when a medium was inserted.
void RunTick();

// The timer routine: kills the timer, runs the tick and sets it again.
void WatchdogTimerProc(ce::HWND window, ce::UINT message, ce::UINT_PTR timerId, ce::DWORD tickCount);

}  // namespace wd
