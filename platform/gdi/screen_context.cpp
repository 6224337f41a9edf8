// The screen's drawing contexts, and the window manager's hooks that paint
// with them.
#include "platform/gdi/screen_context.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/gdi/gdi_screen.h"
#include "platform/gdi/screen_message_box.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window_hooks.h"

namespace ce {

namespace gdi {

int ScreenContext::DeviceCaps(int index) const {
  switch (index) {
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case HORZRES:
      return framebuffer_->Width();
    case VERTRES:
      return framebuffer_->Height();
    case HORZSIZE:  // millimetres of the device's 3.5-inch screen
      return 71;
    case VERTSIZE:
      return 53;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case NUMCOLORS:
      return -1;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    default:
      return 0;
  }
}

}  // namespace gdi

namespace {

HDC AcquirePaintDc(HWND window) { return GetDC(window); }
void ReleasePaintDc(HWND window, HDC dc) { ReleaseDC(window, dc); }

}  // namespace

namespace host {

void InstallScreenHooks() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  SetPaintDcHooks(AcquirePaintDc, ReleasePaintDc);
  SetMessageBoxPainter(gdi::PaintMessageBox);
}

}  // namespace host

HDC GetDC(HWND /*window*/) {
  host::InstallScreenHooks();
  std::string error;
  auto framebuffer = gdi::ScreenFramebuffer::Current(&error);
  if (framebuffer == nullptr) {
    NKDbgPrintfW(u"GDI: %S\r\n", error.c_str());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HDC>(gdi::AddObject(std::make_shared<gdi::ScreenContext>(std::move(framebuffer))));
}

int ReleaseDC(HWND /*window*/, HDC dc) {
  if (gdi::ObjectAs<gdi::ScreenContext>(dc) == nullptr) return 0;
  gdi::RemoveObject(dc);
  return 1;
}

namespace {
// Programs that link the screen get the paint hooks at start, before their
// first GetDC (a message box may come first).
[[maybe_unused]] const bool g_hooksInstalled = (host::InstallScreenHooks(), true);
}  // namespace

}  // namespace ce
