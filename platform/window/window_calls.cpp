// Window classes and windows: creation, destruction, state, names, painting
// and the z-order walk. State the broker keeps is asked of it; what only
// this process knows (procedures, paint state) is kept here.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/base/screen_geometry.h"
#include "platform/kernel/kernel.h"
#include "platform/window/process_window_state.h"
#include "platform/window/window.h"
#include "platform/window/window_hooks.h"

namespace ce {

using window::Answer;
using window::ClassInfo;
using window::FromHwnd;
using window::LocalWindow;
using window::ToHwnd;
using window::WindowSystem;
using wire::Kind;
using wire::Reader;
using wire::Status;
using wire::Writer;

namespace {

inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;

// Both hooks are read without sys.mu, so they are atomics. Null means that no graphics system is
// installed, and BeginPaint and EndPaint each test for that.
std::atomic<host::PaintDcAcquire> g_acquireDc{nullptr};
std::atomic<host::PaintDcRelease> g_releaseDc{nullptr};

// The broker's answer to a Query, field by field in the order it is read. The defaults describe an
// empty, hidden window that belongs to nobody.
struct RemoteInfo {
  std::u16string className;
  std::u16string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};
  std::uint32_t parent = 0;
  std::uint32_t pid = 0;
  bool mine = false;
  bool visible = false;
};

// Asks the broker about a window; nullopt (last error set) when there is none.
std::optional<RemoteInfo> Query(HWND window) {
  // A handle that fails this check is turned away here, which saves a round trip to the broker.
  if (window::BadHandle(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return std::nullopt;
  }
  auto& sys = WindowSystem::Get();
  Writer w(Kind::Query, sys.NextRequest());
  w.U32(FromHwnd(window));
  Answer a = sys.Request(w);
  if (a.outcome != Answer::Outcome::Ok) return std::nullopt;
  Reader in(a.frame.data(), a.frame.size());
  if (window::StatusOf(in) != Status::Ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return std::nullopt;
  }
  RemoteInfo info;
  // The answer carries no field names, so this order is the format: two texts, two styles, the
  // four rectangle edges, parent, process id and two flags. Swapping two reads would put values
  // into the wrong fields without any error.
  info.className = in.Text();
  info.title = in.Text();
  info.style = in.U32();
  info.exStyle = in.U32();
  info.rect.left = in.I32();
  info.rect.top = in.I32();
  info.rect.right = in.I32();
  info.rect.bottom = in.I32();
  info.parent = in.U32();
  info.pid = in.U32();
  info.mine = in.U32() != 0;
  info.visible = in.U32() != 0;
  // One check after the last read covers the whole answer, so a short or damaged one never leaves
  // here half filled.
  if (!in.ok()) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  return info;
}

// Sends a request whose answer is a status and an optional 32-bit value.
std::optional<std::uint32_t> Simple(Writer& w, bool wantValue = true) {
  auto& sys = WindowSystem::Get();
  Answer a = sys.Request(w);
  if (a.outcome != Answer::Outcome::Ok) return std::nullopt;
  Reader in(a.frame.data(), a.frame.size());
  Status status = window::StatusOf(in);
  // Callers that only need success pass false. The value is then 0, and they look only at whether
  // there is a result.
  std::uint32_t value = wantValue ? in.U32() : 0;
  if (status == Status::NoWindow) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return std::nullopt;
  }
  if (status != Status::Ok || !in.ok()) {
    // NotFound is a normal answer, not a failure: the caller gets a present value of 0 and the
    // last error stays as it was. The other bad statuses, and an answer that could not be read,
    // give nullopt and ERROR_INVALID_PARAMETER.
    if (status != Status::NotFound) SetLastError(ERROR_INVALID_PARAMETER);
    return status == Status::NotFound ? std::optional<std::uint32_t>(0) : std::nullopt;
  }
  return value;
}

// A null text and an empty one become the same string, so a caller that must tell them apart has
// to look at the pointer itself.
std::u16string TextOf(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// An atom travels in the pointer argument as a number below 0x10000, which must not be
// dereferenced. Null passes this test too, as atom 0, so callers check for null first.
bool IsAtom(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) < 0x10000; }

// The class a name or atom names; caller holds the lock.
std::shared_ptr<ClassInfo> FindClass(WindowSystem& sys, LPCWSTR name) {
  // The map is keyed by folded name, so an atom can only be found by walking the entries.
  if (IsAtom(name)) {
    auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
    for (auto& [key, info] : sys.classes) {
      if (info->atom == atom) return info;
    }
    return nullptr;
  }
  auto it = sys.classes.find(window::FoldName(name));
  return it == sys.classes.end() ? nullptr : it->second;
}

// Returns the characters copied without the terminator. With "KSPOOLER" and maxCount 5, n is
// min(8, 4) = 4: "KSPO" goes to indexes 0 to 3 and the terminator to index 4. With maxCount 1 only
// the terminator is written.
int CopyText(const std::u16string& text, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  int n = std::min(static_cast<int>(text.size()), maxCount - 1);
  std::copy(text.begin(), text.begin() + n, buffer);
  buffer[n] = u'\0';
  return n;
}

}  // namespace

namespace host {
// Either hook may be null; the paint calls then go on without a DC or without giving one back.
void SetPaintDcHooks(PaintDcAcquire acquire, PaintDcRelease release) {
  g_acquireDc = acquire;
  g_releaseDc = release;
}
}  // namespace host

ATOM RegisterClassW(const WNDCLASSW* wc) {
  // The order of the tests matters: the first character is read only once the pointer is known to
  // be neither null nor an atom.
  if (!wc || !wc->lpszClassName || IsAtom(wc->lpszClassName) || !wc->lpszClassName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& sys = WindowSystem::Get();
  std::lock_guard lock(sys.mu);
  // The folded name is only the key, while info->name keeps the caller's spelling. "recorder"
  // therefore collides with a registered "RECORDER".
  std::u16string key = window::FoldName(wc->lpszClassName);
  if (sys.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto info = std::make_shared<ClassInfo>();
  info->name = wc->lpszClassName;
  // The counter is advanced under the lock, so two threads registering at once cannot get the same
  // atom.
  info->atom = sys.nextAtom++;
  info->style = wc->style;
  // A class without a procedure gets the default one, so that the process's
  // window state calls a procedure without knowing the window calls.
  info->proc = wc->lpfnWndProc != nullptr ? wc->lpfnWndProc : DefWindowProcW;
  info->background = wc->hbrBackground;
  info->instance = wc->hInstance;
  sys.classes.emplace(key, info);
  return info->atom;
}

// The class may be given by name or by atom; the instance is ignored, because classes are kept in
// one table for the process.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& sys = WindowSystem::Get();
  std::lock_guard lock(sys.mu);
  auto info = FindClass(sys, className);
  if (!info) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Windows point at their class info, so comparing pointers finds every registered window of the
  // class, however its name was spelled at creation.
  for (auto& [key, w] : sys.windows) {
    if (w->windowClass == info) {
      SetLastError(ERROR_ACCESS_DENIED);  // windows of the class still exist
      return FALSE;
    }
  }
  // The key is rebuilt from the stored name because className may have been an atom.
  sys.classes.erase(window::FoldName(info->name));
  return TRUE;
}

// Checks and normalises the arguments, asks the broker for a handle, then runs WM_CREATE before
// returning. The procedure thus sees the handle before the caller does, and its answer decides
// whether the window stays.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  auto& sys = WindowSystem::Get();
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Shared ownership keeps the class info alive after the lock is dropped, even if another thread
  // unregisters the class meanwhile. The CREATESTRUCTW below also points into its name.
  std::shared_ptr<ClassInfo> cls;
  {
    std::lock_guard lock(sys.mu);
    cls = FindClass(sys, className);
  }
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if ((style & WS_CHILD) && !parent) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a child window needs its parent
    return nullptr;
  }
  // A null parent is allowed here and makes a top-level window; only a non-null handle has to pass
  // the check.
  if (parent && window::BadHandle(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The default in x decides for both coordinates, and whatever y holds is dropped. Width does the
  // same for height below, giving a window as large as the screen.
  if (x == CW_USEDEFAULT) {
    x = 0;
    y = 0;
  }
  if (width == CW_USEDEFAULT) {
    width = host::kScreenWidth;
    height = host::kScreenHeight;
  }
  // A negative size becomes 0, so the rectangle's right and bottom edges never lie before its left
  // and top.
  width = std::max(width, 0);
  height = std::max(height, 0);
  auto queue = sys.CurrentQueue();
  std::u16string title = TextOf(windowName);

  auto local = std::make_shared<LocalWindow>();
  local->parent = parent;
  local->windowClass = cls;
  local->owner = queue;
  local->title = title;
  // A window born visible starts with painting and erasing due; a hidden one gets both when
  // ShowWindow first shows it.
  local->visible = (style & WS_VISIBLE) != 0;
  local->needsPaint = local->visible;
  local->needsErase = local->visible;
  // The right and bottom edges are exclusive: x 10 and width 128 give right 138.
  local->rect = RECT{x, y, x + width, y + height};
  // The number is taken before the message is built because it is both the key of the waiting
  // record and the number on the request.
  const std::uint32_t request = sys.NextRequest();
  {
    std::lock_guard lock(sys.mu);
    // The record has to be in place before the request goes out. This function never puts it into
    // sys.windows itself, yet after WM_CREATE it expects FindLocal to know the handle.
    sys.pendingCreates[request] = local;
  }
  Writer w(Kind::Create, request);
  // The class goes out under its registered name, since className may be an atom, which only this
  // process can resolve. Position and size are the normalised ones.
  w.Text(cls->name).Text(title).U32(style).U32(exStyle).I32(x).I32(y).I32(width).I32(height).U32(
      FromHwnd(parent));
  // Removes the waiting record on every way out of the block below, an exception included. Erasing
  // a number that is no longer there does nothing.
  struct ForgetCreate {
    WindowSystem& sys;
    std::uint32_t request;
    ~ForgetCreate() {
      std::lock_guard lock(sys.mu);
      sys.pendingCreates.erase(request);  // when no answer came
    }
  };
  std::optional<std::uint32_t> handle;
  {
    ForgetCreate forget{sys, request};
    handle = Simple(w);
  }
  // An answer that arrived but holds handle 0 gets an error here; without a usable answer, the
  // last error is left as it stands.
  if (!handle || *handle == 0) {
    if (handle) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND hwnd = ToHwnd(*handle);
  // The procedure sees the sizes after defaults and clamping. The two name pointers are borrowed,
  // so a procedure must copy the text if it wants it after WM_CREATE.
  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = cls->name.c_str();
  cs.dwExStyle = exStyle;
  // Called with sys.mu released, so the procedure can use the window calls, which take that lock
  // themselves. Only exactly -1 refuses the window.
  LRESULT created = sys.CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
  if (created == -1) {
    // The window is real by now, so a refusal goes through the full destruction and the procedure
    // still gets WM_DESTROY. The error is set afterwards, as DestroyWindow may change it.
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(sys.mu);
  // The record is looked up afresh because the procedure has run in between and may have removed
  // it.
  LocalWindow* made = sys.FindLocal(hwnd);
  if (!made || made->destroying) return nullptr;  // destroyed inside WM_CREATE
  return hwnd;
}

// The order is fixed: mark the window, send WM_DESTROY, destroy the children, tell the broker,
// then drop the local record with its timers and messages. Until that last step the procedure can
// still use the handle.
BOOL DestroyWindow(HWND hwnd) {
  auto& sys = WindowSystem::Get();
  auto queue = sys.CurrentQueue();
  std::vector<HWND> children;
  // The case is settled under the lock and acted on after it, because some cases ask the broker or
  // call a procedure.
  enum class Found { Mine, Destroying, OtherThread, NotHere } found = Found::NotHere;
  {
    std::lock_guard lock(sys.mu);
    if (LocalWindow* w = sys.FindLocal(hwnd)) {
      // Ownership is tested before the destroying mark, so another thread is refused even while
      // destruction is under way.
      found = w->owner != queue ? Found::OtherThread : w->destroying ? Found::Destroying : Found::Mine;
      if (found == Found::Mine) {
        // The mark stops re-entry: a WM_DESTROY handler that destroys the same window again gets
        // TRUE and no second WM_DESTROY.
        w->destroying = true;
        // Handles are copied out because each nested DestroyWindow erases from sys.windows. Only
        // direct children are gathered; deeper ones follow by recursion.
        for (auto& [key, other] : sys.windows) {
          if (other->parent == hwnd) children.push_back(other->handle);
        }
      }
    }
  }
  switch (found) {
    case Found::Destroying:
      return TRUE;
    case Found::OtherThread:
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    case Found::NotHere:
      // Another process's window, or none at all.
      SetLastError(!window::BadHandle(hwnd) && IsWindow(hwnd) ? ERROR_ACCESS_DENIED
                                                              : ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    case Found::Mine:
      break;
  }
  sys.CallProc(hwnd, WM_DESTROY, 0, 0);
  // The result is ignored, since a WM_DESTROY handler may already have destroyed a child itself.
  for (HWND child : children) DestroyWindow(child);
  Writer w(Kind::Destroy, sys.NextRequest());
  w.U32(FromHwnd(hwnd));
  // The local record is removed whatever the broker answers, so this process never keeps a window
  // whose WM_DESTROY has run.
  Simple(w, false);
  std::lock_guard lock(sys.mu);
  sys.windows.erase(window::Key(hwnd));
  // Timers and posted messages go with the window; otherwise the thread would later be handed
  // messages for a dead handle. The owner's queue is this thread's own, as checked above.
  for (auto it = sys.timers.begin(); it != sys.timers.end();) {
    it = it->second.window == hwnd ? sys.timers.erase(it) : std::next(it);
  }
  auto& posted = queue->posted;
  posted.erase(std::remove_if(posted.begin(), posted.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
               posted.end());
  return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint clears the paint mark, so a procedure that draws nothing does not leave the
      // window due for painting for ever.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      auto& sys = WindowSystem::Get();
      std::lock_guard lock(sys.mu);
      LocalWindow* w = sys.FindLocal(hwnd);
      // The answer 1 tells BeginPaint that erasing is dealt with; a class without a background
      // brush leaves it to the painter.
      return (w && w->windowClass->background) ? 1 : 0;
    }
    case WM_GETTEXTLENGTH: {
      auto& sys = WindowSystem::Get();
      std::lock_guard lock(sys.mu);
      LocalWindow* w = sys.FindLocal(hwnd);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_GETTEXT: {
      auto& sys = WindowSystem::Get();
      std::lock_guard lock(sys.mu);
      LocalWindow* w = sys.FindLocal(hwnd);
      // wParam counts the room including the terminator, while the result leaves the terminator
      // out.
      return w ? CopyText(w->title, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam)) : 0;
    }
    case WM_SETTEXT:
      // SetWindowTextW sends no WM_SETTEXT of its own, so this cannot loop.
      return SetWindowTextW(hwnd, reinterpret_cast<LPCWSTR>(lParam));
    default:
      return 0;
  }
}

// The result is the earlier visibility, not success: FALSE can mean that the window was hidden or
// that the request failed.
BOOL ShowWindow(HWND hwnd, int command) {
  auto& sys = WindowSystem::Get();
  if (window::BadHandle(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only SW_HIDE hides; the minimising and maximising commands simply show the window.
  bool show = command != SW_HIDE;
  Writer w(Kind::SetVisible, sys.NextRequest());
  w.U32(FromHwnd(hwnd)).U32(show ? 1 : 0);
  auto previous = Simple(w);
  if (!previous) return FALSE;
  std::lock_guard lock(sys.mu);
  if (LocalWindow* local = sys.FindLocal(hwnd)) {
    // Only the step from hidden to shown makes painting due. The owner is woken because it may be
    // another thread waiting for messages.
    if (show && !local->visible) {
      local->needsPaint = true;
      local->needsErase = true;
      sys.Wake(*local->owner);
    }
    local->visible = show;
  }
  return *previous ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  auto& sys = WindowSystem::Get();
  auto queue = sys.CurrentQueue();
  bool paint = false;
  {
    std::lock_guard lock(sys.mu);
    if (LocalWindow* w = sys.FindLocal(hwnd)) {
      // Painting happens at once only on the owner's thread. For another thread's window, or one
      // with nothing due, the call succeeds without doing anything.
      paint = w->owner == queue && w->needsPaint && w->visible;
      if (!paint) return TRUE;
    }
  }
  if (paint) {
    sys.CallProc(hwnd, WM_PAINT, 0, 0);
    return TRUE;
  }
  return IsWindow(hwnd);  // another process paints its own windows
}

// The rectangle is ignored, so the whole window is always due. The window is only marked and its
// owner woken; no procedure is called here.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  auto& sys = WindowSystem::Get();
  {
    std::lock_guard lock(sys.mu);
    if (!hwnd) {
      for (auto& [key, w] : sys.windows) {
        w->needsPaint = true;
        // An erase asked for earlier survives a later call with FALSE; only BeginPaint clears it.
        w->needsErase = w->needsErase || erase;
        sys.Wake(*w->owner);
      }
      return TRUE;
    }
    if (LocalWindow* w = sys.FindLocal(hwnd)) {
      w->needsPaint = true;
      w->needsErase = w->needsErase || erase;
      sys.Wake(*w->owner);
      return TRUE;
    }
  }
  return IsWindow(hwnd);
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
  auto& sys = WindowSystem::Get();
  std::lock_guard lock(sys.mu);
  LocalWindow* w = sys.FindLocal(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // needsErase stays as it is, so an erase still due is carried out by the next BeginPaint.
  w->needsPaint = false;
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  auto& sys = WindowSystem::Get();
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  bool erase = false;
  RECT rect{};
  {
    std::lock_guard lock(sys.mu);
    LocalWindow* w = sys.FindLocal(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    erase = w->needsErase;
    // The marks are cleared before any drawing, so an InvalidateRect made while painting is kept
    // and leads to another paint.
    w->needsPaint = false;
    w->needsErase = false;
    // Moved to the window's own origin: 10, 20, 138, 84 becomes 0, 0, 128, 64.
    rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  }
  // Loaded once, so the pointer that is tested is the one that is called even if the hooks change
  // meanwhile.
  host::PaintDcAcquire acquire = g_acquireDc;
  HDC dc = acquire ? acquire(hwnd) : nullptr;
  paint->hdc = dc;
  paint->rcPaint = rect;
  if (erase) {
    LRESULT erased = sys.CallProc(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    // fErase is TRUE when the procedure did not erase, which leaves the background to the caller.
    paint->fErase = erased ? FALSE : TRUE;
  }
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  host::PaintDcRelease release = g_releaseDc;
  if (release && paint->hdc) release(hwnd, paint->hdc);
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  auto& sys = WindowSystem::Get();
  if (window::BadHandle(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Writer w(Kind::SetPos, sys.NextRequest());
  // insertAfter goes out as a signed 64-bit number, so special values such as -1 keep their sign.
  w.U32(FromHwnd(hwnd))
      .I64(reinterpret_cast<std::intptr_t>(insertAfter))
      .I32(x)
      .I32(y)
      .I32(width)
      .I32(height)
      .U32(flags);
  if (!Simple(w, false)) return FALSE;
  std::lock_guard lock(sys.mu);
  if (LocalWindow* local = sys.FindLocal(hwnd)) {
    RECT& r = local->rect;
    LONG oldWidth = r.right - r.left;
    LONG oldHeight = r.bottom - r.top;
    // Moving first keeps the old size, then sizing starts from the new corner. From 0, 0, 128, 64,
    // a move to 10, 5 with size 200 by 64 gives 10, 5, 138, 69 and then 10, 5, 210, 69.
    if (!(flags & SWP_NOMOVE)) r = RECT{x, y, x + oldWidth, y + oldHeight};
    if (!(flags & SWP_NOSIZE)) {
      r.right = r.left + std::max(width, 0);
      r.bottom = r.top + std::max(height, 0);
    }
    bool resized = (r.right - r.left) != oldWidth || (r.bottom - r.top) != oldHeight;
    if (flags & SWP_SHOWWINDOW) local->visible = true;
    if (flags & SWP_HIDEWINDOW) local->visible = false;
    // A move alone asks for no repaint. Either redraw style is enough, whichever dimension
    // changed.
    if (resized && (local->windowClass->style & (CS_HREDRAW | CS_VREDRAW)) && !(flags & SWP_NOREDRAW)) {
      local->needsPaint = true;
      local->needsErase = true;
      sys.Wake(*local->owner);
    }
  }
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The broker is asked even for own windows, so the call works across processes; on failure the
  // caller's rectangle is untouched.
  auto info = Query(hwnd);
  if (!info) return FALSE;
  *rect = info->rect;
  return TRUE;
}

// The client area is the full window size moved to the origin; no frame or caption is taken off.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto info = Query(hwnd);
  if (!info) return FALSE;
  *rect = RECT{0, 0, info->rect.right - info->rect.left, info->rect.bottom - info->rect.top};
  return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto& sys = WindowSystem::Get();
  if (window::BadHandle(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Writer w(Kind::SetEnabled, sys.NextRequest());
  w.U32(FromHwnd(hwnd)).U32(enable ? 1 : 0);
  auto wasEnabled = Simple(w);
  if (!wasEnabled) return FALSE;
  // The broker reports whether the window was enabled, while this call returns whether it was
  // disabled, hence the reversal.
  return *wasEnabled ? FALSE : TRUE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto info = Query(hwnd);
  return info && !(info->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto info = Query(hwnd);
  return info && info->visible ? TRUE : FALSE;
}

BOOL IsWindow(HWND hwnd) { return Query(hwnd) ? TRUE : FALSE; }

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  auto& sys = WindowSystem::Get();
  if (window::BadHandle(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::u16string title = TextOf(text);
  Writer w(Kind::SetText, sys.NextRequest());
  w.U32(FromHwnd(hwnd)).Text(title);
  if (!Simple(w, false)) return FALSE;
  std::lock_guard lock(sys.mu);
  if (LocalWindow* local = sys.FindLocal(hwnd)) local->title = title;
  return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Emptied before the query, so the caller holds a valid empty string even when the window is
  // gone.
  buffer[0] = u'\0';
  auto info = Query(hwnd);
  return info ? CopyText(info->title, buffer, maxCount) : 0;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = u'\0';
  auto info = Query(hwnd);
  return info ? CopyText(info->className, buffer, maxCount) : 0;
}

HWND GetParent(HWND hwnd) {
  auto info = Query(hwnd);
  return info ? ToHwnd(info->parent) : nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  auto& sys = WindowSystem::Get();
  {
    // Only this process knows the owning thread. A window found here needs no request; for others
    // the process id comes from the broker and the thread id is 0.
    std::lock_guard lock(sys.mu);
    if (LocalWindow* w = sys.FindLocal(hwnd)) {
      if (processId) *processId = static_cast<DWORD>(::getpid());
      return w->owner->threadId;
    }
  }
  auto info = Query(hwnd);
  if (processId) *processId = info ? info->pid : 0;
  return 0;
}

HWND GetWindow(HWND hwnd, UINT command) {
  auto& sys = WindowSystem::Get();
  if (window::BadHandle(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The commands run from 0 to GW_CHILD and the type is unsigned, so one comparison covers the
  // range.
  if (command > GW_CHILD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Writer w(Kind::Relative, sys.NextRequest());
  w.U32(FromHwnd(hwnd)).U32(command);
  auto handle = Simple(w);
  return handle ? ToHwnd(*handle) : nullptr;
}

HWND GetDesktopWindow() { return FindWindowW(u"DesktopExplorerWindow", nullptr); }

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  auto& sys = WindowSystem::Get();
  std::u16string cls;
  // Atoms are numbered within this process, so one is turned into its class name before the broker
  // is asked.
  if (className && IsAtom(className)) {
    std::lock_guard lock(sys.mu);
    auto info = FindClass(sys, className);
    if (!info) return nullptr;
    cls = info->name;
  } else {
    cls = TextOf(className);
  }
  Writer w(Kind::Find, sys.NextRequest());
  // The two flags tell a null argument, which does not narrow the search, from an empty string,
  // which is a name to match.
  w.U32(className ? 1 : 0).Text(cls).U32(windowName ? 1 : 0).Text(TextOf(windowName));
  auto handle = Simple(w);
  return handle ? ToHwnd(*handle) : nullptr;
}

HWND GetForegroundWindow() {
  auto& sys = WindowSystem::Get();
  Writer w(Kind::Foreground, sys.NextRequest());
  auto handle = Simple(w);
  return handle ? ToHwnd(*handle) : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  auto& sys = WindowSystem::Get();
  if (window::BadHandle(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Writer w(Kind::Activate, sys.NextRequest());
  w.U32(FromHwnd(hwnd));
  return Simple(w, false) ? TRUE : FALSE;
}

}  // namespace ce
