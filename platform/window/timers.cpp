// Window timers and thread timers. A timer belongs to the thread that owns
// its window (or that made it, for a thread timer); its WM_TIMER is made by
// that thread's message loop when the timer is due, never queued ahead, so
// a thread that stops pumping gets one WM_TIMER when it comes back.
#include <algorithm>

#include "platform/kernel/kernel.h"
#include "platform/window/process_window_state.h"
#include "platform/window/window.h"

namespace ce {

using window::Clock;
using window::LocalWindow;
using window::Timer;
using window::WindowSystem;

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  auto& sys = WindowSystem::Get();
  auto q = sys.CurrentQueue();
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard lock(sys.mu);
  Timer timer;
  timer.window = hwnd;
  timer.elapse = elapse;
  timer.proc = proc;
  timer.due = Clock::now() + std::chrono::milliseconds(elapse);
  if (hwnd) {
    LocalWindow* w = sys.FindLocal(hwnd);
    if (!w || w->destroying) {
      // Timers of another process's windows cannot be made from here.
      SetLastError(window::BadHandle(hwnd) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
      return 0;
    }
    timer.id = id;
    timer.owner = w->owner.get();
    sys.timers[{window::Key(hwnd), id}] = timer;
    sys.Wake(*w->owner);
    return id ? id : 1;
  }
  auto existing = sys.timers.find({0, id});
  if (id == 0 || existing == sys.timers.end() || existing->second.owner != q.get()) {
    do {
      id = sys.nextTimerId++;
    } while (id == 0 || sys.timers.count({0, id}));
  }
  timer.id = id;
  timer.owner = q.get();
  sys.timers[{0, id}] = timer;
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& sys = WindowSystem::Get();
  std::lock_guard lock(sys.mu);
  auto it = sys.timers.find({window::Key(hwnd), id});
  if (it == sys.timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sys.timers.erase(it);
  return TRUE;
}

}  // namespace ce
