// The cursor's display count and position, and the system metrics. The
// device has no mouse; the count and position are kept per process.
#include <algorithm>

#include "platform/base/screen_geometry.h"
#include "platform/kernel/kernel.h"
#include "platform/window/process_window_state.h"
#include "platform/window/window.h"

namespace ce {

using window::WindowSystem;

int ShowCursor(BOOL show) {
  auto& sys = WindowSystem::Get();
  std::lock_guard lock(sys.mu);
  return show ? ++sys.cursorCount : --sys.cursorCount;
}

BOOL SetCursorPos(int x, int y) {
  auto& sys = WindowSystem::Get();
  std::lock_guard lock(sys.mu);
  sys.cursor.x = std::clamp(x, 0, host::kScreenWidth - 1);
  sys.cursor.y = std::clamp(y, 0, host::kScreenHeight - 1);
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& sys = WindowSystem::Get();
  std::lock_guard lock(sys.mu);
  *point = sys.cursor;
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return host::kScreenWidth;
    case SM_CYSCREEN:
      return host::kScreenHeight;
    default:
      return 0;
  }
}

}  // namespace ce
