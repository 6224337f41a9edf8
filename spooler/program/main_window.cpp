/*
 * Carries the program's main thread from start to end. WinMain registers the class, creates the
 * window and pumps messages until the quit message or shared.bTerminate ends the loop.
 * CreateWindowExW sends WM_CREATE straight into MainWndProc, so the whole of OnCreate has run
 * before it returns. Closing runs ShutDown within the window procedure; only after the loop does
 * WinMain log its exit and stop Winsock.
 */
#include "spooler/program/main_window.h"

#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/key_input.h"
#include "spooler/base/status_display.h"
#include "spooler/intake/winsock_session.h"
#include "spooler/webadmin/form_results.h"
#include "spooler/webadmin/tcpip_settings.h"
#include "spooler/webadmin/web_pages.h"

namespace spooler {

int WinMain(ce::HINSTANCE instance, int showCommand) {
  shared.hInst = instance;
  // One spooler per device: a second one (started by hand, or by a PROGRAM
  // setting naming the spooler) ends at once.
  if (ce::FindWindowW(kMainWindowName, kMainWindowName) != nullptr) return 0;

  ce::WNDCLASSW windowClass{};
  windowClass.style = ce::CS_HREDRAW | ce::CS_VREDRAW;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = static_cast<ce::HBRUSH>(ce::GetStockObject(ce::GRAY_BRUSH));
  windowClass.lpszClassName = kMainWindowName;
  // The early returns also give 0, so the exit code does not tell a failed start from a normal
  // end.
  if (ce::RegisterClassW(&windowClass) == 0) return 0;

  ce::HWND window = ce::CreateWindowExW(0, kMainWindowName, kMainWindowName, ce::WS_VISIBLE, 0, 0, 128, 64,
                                        nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 0;
  ce::ShowWindow(window, showCommand);
  ce::UpdateWindow(window);

  ce::MSG message;
  while (ce::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // No accelerator table is ever loaded: every message goes on.
    if (ce::TranslateAcceleratorW(message.hwnd, nullptr, &message) == 0) {
      ce::TranslateMessage(&message);
      ce::DispatchMessageW(&message);
    }
    // Catches a stop flag set during the dispatch. A close sent from another thread is handled
    // inside GetMessageW, where the posted quit message ends the loop instead.
    if (shared.bTerminate) break;
  }

  shared.bTerminate = 1;
  WriteLog("ERR ", "Exit KSPOOLER");
  StopWinsock();
  return 0;
}

ce::LRESULT MainWndProc(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) {
  switch (message) {
    case ce::WM_CREATE:
      OnCreate(window);
      return 0;
    case ce::WM_PAINT: {
      ce::PAINTSTRUCT paint;
      ce::BeginPaint(window, &paint);
      DrawMainWindow(5);
      ce::EndPaint(window, &paint);
      return 0;
    }
    // Neither message reaches DefWindowProcW, which would destroy the window on WM_CLOSE and so
    // bring WM_DESTROY and a second ShutDown.
    case ce::WM_CLOSE:
    case ce::WM_DESTROY:
      ShutDown();
      return 0;
    // The 1 tells the system that the background is already erased, so the class brush is not
    // painted over the screen before DrawMainWindow.
    case ce::WM_ERASEBKGND:
    case ce::WM_SETTINGCHANGE:
    case ce::WM_SETCURSOR:
    case ce::WM_MOUSEMOVE:
    case ce::WM_DEVICECHANGE:
      return 1;
    case ce::WM_HIBERNATE:
      ShowStatusLine(u"resources running low");
      WriteLog("ERR ", "resources running low");
      return 0;
    case WM_NETWORK_FORM:
      ReadNetworkForm();
      ApplyTcpIpSettings(2);
      return 0;
    case WM_SERIAL_FORM:
      ReadSerialForm();
      ApplySerialSettings();
      return 0;
    case WM_LOGO_FORM:
      ReadLogoForm();
      RewriteLogoPages();
      return 0;
    case ce::WM_KEYDOWN:
      OnKeyDown(ce::LOBYTE(wParam));
      return 0;
    default:
      return ce::DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace spooler
