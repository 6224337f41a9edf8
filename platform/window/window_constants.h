// Numbers of the device's window manager: messages, virtual keys, show and
// position flags, class and window styles, message box types and results.
#pragma once

#include "platform/base/ce_types.h"

namespace ce {

// --- window messages ---------------------------------------------------------
inline constexpr UINT WM_NULL = 0x0000;
// Called directly from CreateWindowExW and never queued; lParam points to the CREATESTRUCTW and a
// result of -1 refuses the window.
inline constexpr UINT WM_CREATE = 0x0001;
// Reaches a parent before its children are destroyed, so they still exist while the parent handles
// it.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
// The default procedure passes this on to SetWindowTextW. That call does not send the message
// back, so a procedure cannot count on seeing every change of title.
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
// InvalidateRect does not post this; it marks the window, and BeginPaint takes the mark away.
// Several invalidations before a paint therefore share one mark.
inline constexpr UINT WM_PAINT = 0x000F;
// A request, not a notice: the default procedure destroys the window, but a procedure that returns
// without passing it on keeps it.
inline constexpr UINT WM_CLOSE = 0x0010;
// Makes GetMessageW return 0, which ends the usual loop; wParam carries the exit code given to
// PostQuitMessage.
inline constexpr UINT WM_QUIT = 0x0012;
// wParam is the paint DC, which is null without hooks. A nonzero result means the background is
// done.
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
// TranslateMessage makes this from a key press and it arrives directly after it: 'M' without shift
// gives 'm'.
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_HIBERNATE = 0x03FF;  // the device is low on resources
// Private messages of a window class are counted up from here, so WM_USER + 10 is 0x040A. They
// must stay below WM_APP, where the application's own range begins.
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr WORD WA_INACTIVE = 0;
inline constexpr WORD WA_ACTIVE = 1;

// wParam of WM_DEVICECHANGE: a medium appeared or its contents changed / it
// went away.
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

// --- virtual keys ------------------------------------------------------------
// Letters and digits are their upper-case ASCII codes ('A' … 'Z', '0' … '9').
inline constexpr BYTE VK_BACK = 0x08;
inline constexpr BYTE VK_TAB = 0x09;
inline constexpr BYTE VK_RETURN = 0x0D;
inline constexpr BYTE VK_SHIFT = 0x10;
inline constexpr BYTE VK_CONTROL = 0x11;
// The Alt key.
inline constexpr BYTE VK_MENU = 0x12;
inline constexpr BYTE VK_ESCAPE = 0x1B;
inline constexpr BYTE VK_SPACE = 0x20;
inline constexpr BYTE VK_PRIOR = 0x21;
inline constexpr BYTE VK_NEXT = 0x22;
inline constexpr BYTE VK_END = 0x23;
inline constexpr BYTE VK_HOME = 0x24;
// The arrows run clockwise from the left: left, up, right, down.
inline constexpr BYTE VK_LEFT = 0x25;
inline constexpr BYTE VK_UP = 0x26;
inline constexpr BYTE VK_RIGHT = 0x27;
inline constexpr BYTE VK_DOWN = 0x28;
inline constexpr BYTE VK_INSERT = 0x2D;
inline constexpr BYTE VK_DELETE = 0x2E;
// The function keys are consecutive, so key n is VK_F1 + n - 1: F5 is 0x70 + 4 = 0x74.
inline constexpr BYTE VK_F1 = 0x70;
inline constexpr BYTE VK_F2 = 0x71;
inline constexpr BYTE VK_F3 = 0x72;
inline constexpr BYTE VK_F4 = 0x73;
inline constexpr BYTE VK_F5 = 0x74;
inline constexpr BYTE VK_F6 = 0x75;
inline constexpr BYTE VK_F7 = 0x76;
inline constexpr BYTE VK_F8 = 0x77;
inline constexpr BYTE VK_F9 = 0x78;
inline constexpr BYTE VK_F10 = 0x79;
inline constexpr BYTE VK_F11 = 0x7A;
inline constexpr BYTE VK_F12 = 0x7B;
inline constexpr BYTE VK_OEM_1 = 0xBA;  // ;
inline constexpr BYTE VK_OEM_PLUS = 0xBB;
inline constexpr BYTE VK_OEM_COMMA = 0xBC;
inline constexpr BYTE VK_OEM_MINUS = 0xBD;
inline constexpr BYTE VK_OEM_PERIOD = 0xBE;
inline constexpr BYTE VK_OEM_2 = 0xBF;  // /

// --- ShowWindow --------------------------------------------------------------
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
// The same value as SW_SHOWNORMAL, as SW_MAXIMIZE is the same as SW_SHOWMAXIMIZED. A switch may
// name only one of each pair, or it will not compile.
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// --- SetWindowPos ------------------------------------------------------------
inline constexpr UINT SWP_NOSIZE = 0x0001;
// The NO flags switch parts of the call off, so flags of 0 move, size and reorder at once.
// SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE, 0x0016, leaves only the size to change.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;

// --- GetWindow ---------------------------------------------------------------
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
// GetWindow refuses anything above this value, so a further command needs that bound raised as
// well.
inline constexpr UINT GW_CHILD = 5;

// --- class styles ------------------------------------------------------------
inline constexpr UINT CS_VREDRAW = 0x0001;
// SetWindowPos repaints after a change of size if this bit or CS_VREDRAW is set; without them a
// resized window keeps its old picture.
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_NOCLOSE = 0x0200;

// --- window styles -----------------------------------------------------------
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
// CreateWindowExW refuses this style without a parent.
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
// IsWindowEnabled reads this bit from the style the broker reports, so it also holds for other
// processes' windows.
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
// Two bits, WS_BORDER and WS_DLGFRAME together. A caption is there only if both are set, so
// compare (style & WS_CAPTION) with WS_CAPTION rather than with 0.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;

inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;

// The smallest 32-bit int, -2147483648, which no real position or size uses. CreateWindowExW looks
// for it in x and width only; in y or height alone it is taken as a number.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// --- PeekMessage, SendMessageTimeout -----------------------------------------
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;  // do not handle messages sent to the caller while waiting
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
inline constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;

// --- GetSystemMetrics --------------------------------------------------------
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

// --- timers ------------------------------------------------------------------
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
// The largest signed 32-bit number; in milliseconds this is nearly 25 days.
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// --- message boxes -----------------------------------------------------------
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
// The types are numbers, not bits: MB_RETRYCANCEL, 5, contains the bits of 1 and 4. Mask first and
// compare then: MB_YESNO | MB_DEFBUTTON2 is 0x0104, which masks to 4.
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONSTOP = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
// This is 0x10 and 0x20 together, so testing single bits would take a warning for an error or a
// question.
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
// The default button is a number in bits 8 to 11: MB_DEFBUTTON2 masked and shifted right by 8
// gives 1, counting from 0.
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;

// The results start at 1, which keeps 0 free for a box that could not be shown.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

}  // namespace ce
