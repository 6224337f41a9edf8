// Message boxes: a topmost window of class "Dialog" titled with the caption,
// answered with keys typed into the device (it is the foreground window
// while it is up). The caller's thread runs a modal loop meanwhile, so its
// other windows keep handling their messages.
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/screen_geometry.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "platform/window/window_hooks.h"

namespace ce {

namespace {

constexpr char16_t kBoxClass[] = u"Dialog";
constexpr int kBoxWidth = 280;
constexpr int kBoxHeight = 120;

std::atomic<host::MessageBoxPainter> g_painter{nullptr};

struct BoxState {
  host::MessageBoxContent content;
  int result = 0;
  bool done = false;
};

// The boxes shown by this thread (a box's procedure runs on it).
thread_local std::map<HWND, BoxState*> t_boxes;

std::vector<int> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK};
  }
}

int DefaultButton(UINT type) {
  auto buttons = ButtonsOf(type);
  std::size_t index = (type & MB_DEFMASK) >> 8;
  return buttons[index < buttons.size() ? index : 0];
}

// The answer to Escape or a close request: Cancel where there is one, OK
// for a box with only OK, else none (0).
int CancelButton(UINT type) {
  auto buttons = ButtonsOf(type);
  for (int b : buttons) {
    if (b == IDCANCEL) return IDCANCEL;
  }
  return buttons.size() == 1 ? buttons[0] : 0;
}

LRESULT BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  auto it = t_boxes.find(box);
  BoxState* state = it == t_boxes.end() ? nullptr : it->second;
  switch (message) {
    case WM_KEYDOWN:
      if (!state) return 0;
      if (wParam == VK_RETURN) {
        state->result = DefaultButton(state->content.type);
        state->done = true;
      } else if (wParam == VK_ESCAPE && CancelButton(state->content.type)) {
        state->result = CancelButton(state->content.type);
        state->done = true;
      }
      return 0;
    case WM_CLOSE:
      if (state && CancelButton(state->content.type)) {
        state->result = CancelButton(state->content.type);
        state->done = true;
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(box, &ps);
      host::MessageBoxPainter painter = g_painter;
      if (painter && state) painter(box, ps.hdc, state->content);
      EndPaint(box, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(box, message, wParam, lParam);
  }
}

bool RegisterBoxClass() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = BoxProc;
    wc.lpszClassName = kBoxClass;
    registered = RegisterClassW(&wc) != 0;
  });
  return registered;
}

}  // namespace

namespace host {
void SetMessageBoxPainter(MessageBoxPainter painter) { g_painter = painter; }
}  // namespace host

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  BoxState state;
  state.content.caption = caption ? caption : u"Error";
  state.content.text = text ? text : u"";
  state.content.type = type;
  NKDbgPrintfW(u"MessageBox \"%s\": %s (Enter answers)\r\n", state.content.caption.c_str(),
               state.content.text.c_str());
  if (!RegisterBoxClass()) return 0;

  const int x = (host::kScreenWidth - kBoxWidth) / 2;
  const int y = (host::kScreenHeight - kBoxHeight) / 2;
  HWND box = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, kBoxClass, state.content.caption.c_str(),
                             WS_POPUP | WS_VISIBLE | WS_CAPTION, x, y, kBoxWidth, kBoxHeight, nullptr,
                             nullptr, nullptr, nullptr);
  if (!box) return 0;
  (void)owner;  // the box is modal for the calling thread; the owner stays as it is
  t_boxes[box] = &state;
  struct Forget {
    HWND box;
    ~Forget() { t_boxes.erase(box); }
  } forget{box};

  bool quit = false;
  int quitCode = 0;
  while (!state.done) {
    MSG msg;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) break;
    DispatchMessageW(&msg);
  }
  DestroyWindow(box);
  if (quit) {
    // The quit request belongs to the thread's own loop.
    PostQuitMessage(quitCode);
    return CancelButton(type) ? CancelButton(type) : DefaultButton(type);
  }
  return state.done ? state.result : 0;
}

}  // namespace ce
