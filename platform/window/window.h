// The device's window manager: window classes and windows, the message
// loop, posted and sent messages across the processes of one device,
// timers, the cursor, system metrics and message boxes.
//
// Window state belongs to the broker of the device (ce::host::WindowBroker,
// run by ploven-device); a process connects to it over a Unix-domain socket
// under the run folder on its first window call. A process that finds no
// broker runs one itself, so that a program or a test on its own still has
// a working window manager (a single-process device).
//
// Window handles are unique within the device. Between processes only the
// numbers of a message cross: a message sent or posted to a window of
// another process must not carry a pointer.
//
// Errors follow the device: FALSE / nullptr / 0 and the last error
// (ERROR_INVALID_WINDOW_HANDLE, ERROR_INVALID_PARAMETER, ERROR_TIMEOUT,
// ERROR_CLASS_ALREADY_EXISTS, ERROR_NOT_READY when there is no broker).
#pragma once

#include "platform/base/ce_types.h"
#include "platform/window/window_constants.h"

namespace ce {

// Opaque handles. HDC and HBRUSH are the graphics system's; they are only
// carried here.
struct HWND__;
using HWND = HWND__*;
struct HDC__;
using HDC = HDC__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HMENU__;
using HMENU = HMENU__*;
struct HACCEL__;
using HACCEL = HACCEL__*;
using ATOM = WORD;

inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<std::intptr_t>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(0xFFFF));

inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR timerId, DWORD tickCount);

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

// --- classes and windows -----------------------------------------------------
// Registers a class for this process. Class names compare without regard to
// case. Returns its atom, or 0 (ERROR_CLASS_ALREADY_EXISTS, ERROR_INVALID_PARAMETER).
ATOM RegisterClassW(const WNDCLASSW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Creates a window of a class of this process, owned by the calling thread.
// WM_CREATE is delivered inside the call (a result of -1 destroys the window
// again and returns nullptr). A new top-level window goes to the top of the
// z-order (below the topmost band unless it is WS_EX_TOPMOST itself).
// CW_USEDEFAULT places the window at (0, 0) with the size of the screen.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
inline HWND CreateWindowW(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExW(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Sends WM_DESTROY to the window and its children and removes them. Only the
// owning thread may destroy a window (ERROR_ACCESS_DENIED otherwise).
BOOL DestroyWindow(HWND window);
// WM_CLOSE destroys the window; WM_PAINT validates it; WM_ERASEBKGND reports
// the background as erased when the class has a brush; everything else 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Returns whether the window was visible before. Works on windows of any
// process of the device, including the shell's.
BOOL ShowWindow(HWND window, int command);
// Delivers WM_PAINT at once when a window of the calling thread needs painting.
BOOL UpdateWindow(HWND window);
// Marks a window of this process (nullptr: all of them) for painting.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
// The DC comes from the graphics system's paint hook (window_hooks.h); it is
// nullptr while no graphics system is installed.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
// Returns whether the window was disabled before.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
// A window is visible when it and all its parents are.
BOOL IsWindowVisible(HWND window);
BOOL IsWindow(HWND window);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
// Copy at most maxCount - 1 characters and a NUL; return the number copied.
int GetWindowTextW(HWND window, LPWSTR buffer, int maxCount);
int GetClassNameW(HWND window, LPWSTR buffer, int maxCount);
HWND GetParent(HWND window);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

// GW_HWNDFIRST / GW_HWNDLAST / GW_HWNDNEXT / GW_HWNDPREV walk the window's
// siblings in z-order, front first; for a top-level window that is the list
// of all top-level windows of the device. GW_CHILD gives the front child.
// The shell's desktop window ("DesktopExplorerWindow") stands for the desktop:
// GW_CHILD of it is the front top-level window, like GW_HWNDFIRST.
HWND GetWindow(HWND window, UINT command);
// The desktop of the device (the shell's "DesktopExplorerWindow").
HWND GetDesktopWindow();
// Finds a top-level window of any process of the device by class and/or
// title (nullptr matches any); names compare without regard to case.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);

// --- messages ----------------------------------------------------------------
// Returns 0 for WM_QUIT, -1 on a bad argument, else nonzero. Messages sent to
// the thread's windows are handled inside the call.
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
// No accelerator table exists on the device: always returns 0 and leaves
// the message to the caller.
int TranslateAcceleratorW(HWND window, HACCEL table, MSG* message);
void PostQuitMessage(int exitCode);
// Blocks until a message is queued for the thread (or the time passes).
BOOL WaitMessage();

// Queues a message for the window's thread. nullptr posts to the calling
// thread; HWND_BROADCAST to every top-level window of the device.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Delivers the message to the window's thread and returns the window
// procedure's result. While waiting, messages sent to the caller's own
// windows are handled. A window of the calling thread is called directly.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessageW, but gives up after `timeout` ms: returns 0 with
// ERROR_TIMEOUT (the message may still be handled later). On success
// returns nonzero and stores the result in *result.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result);
// True while the calling thread handles a message sent by another thread.
BOOL InSendMessage();

// --- timers ------------------------------------------------------------------
// With a window: timer `id` of that window (an existing one is replaced);
// WM_TIMER arrives at its thread, or `proc` is called through
// DispatchMessageW. Without a window: a thread timer of the calling thread;
// `id` is used only when it names an existing timer of the thread, else a
// new identifier is returned, unique in the process and never 0. The period
// is kept within USER_TIMER_MINIMUM … USER_TIMER_MAXIMUM.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// --- cursor and screen -------------------------------------------------------
// Display count of the process's cursor (starts at 0; shown while >= 0).
int ShowCursor(BOOL show);
// Kept within the screen.
BOOL SetCursorPos(int x, int y);
BOOL GetCursorPos(POINT* point);
int GetSystemMetrics(int index);

// --- message boxes -----------------------------------------------------------
// Shows a box (a topmost window of class "Dialog" titled with the caption)
// and runs a modal loop for the calling thread until the box is answered:
// Enter chooses the default button, Escape the cancel button (OK for MB_OK).
// There is no screen yet: the caption and text go to the debug output; a
// graphics system paints the box through its paint hook.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

}  // namespace ce
