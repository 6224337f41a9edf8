// A second process of a test device. Usage: window_test_peer TITLE [hang]
//
// Makes a window of class "PEER" titled TITLE and pumps its messages (with
// "hang": never pumps). The window answers:
//   kTwiceAndOne  (wParam)   → 2 × wParam + 1
//   kAskBack      (wParam)   → the answer of "TESTER" to kAsked(wParam), + 1000
//   kRecord       (wParam)   → records wParam (posted)
//   kRecordCount             → number of records
//   kRecordAt     (i)        → record i
//   kDeviceChanges           → number of WM_DEVICECHANGE seen
//   kDie                     → the process ends inside the call
// WM_KEYDOWN records 0x10000 + the key code; WM_CLOSE ends the loop.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/window/window.h"

namespace {

using namespace ce;

constexpr UINT kTwiceAndOne = WM_USER + 1;
constexpr UINT kAskBack = WM_USER + 2;
constexpr UINT kAsked = WM_USER + 3;
constexpr UINT kRecord = WM_USER + 4;
constexpr UINT kRecordCount = WM_USER + 5;
constexpr UINT kRecordAt = WM_USER + 6;
constexpr UINT kDeviceChanges = WM_USER + 7;
constexpr UINT kDie = WM_USER + 10;

std::vector<LRESULT> g_records;
LRESULT g_deviceChanges = 0;

LRESULT PeerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kTwiceAndOne:
      return static_cast<LRESULT>(2 * wParam + 1);
    case kAskBack: {
      HWND tester = FindWindowW(nullptr, u"TESTER");
      return SendMessageW(tester, kAsked, wParam, 0) + 1000;
    }
    case kRecord:
      g_records.push_back(static_cast<LRESULT>(wParam));
      return 0;
    case kRecordCount:
      return static_cast<LRESULT>(g_records.size());
    case kRecordAt:
      return wParam < g_records.size() ? g_records[wParam] : -1;
    case kDeviceChanges:
      return g_deviceChanges;
    case WM_DEVICECHANGE:
      ++g_deviceChanges;
      return 1;
    case WM_KEYDOWN:
      g_records.push_back(0x10000 + static_cast<LRESULT>(wParam));
      return 0;
    case kDie:
      _exit(3);
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string title8 = argv[1];
  std::u16string title(title8.begin(), title8.end());
  bool hang = argc > 2 && std::string(argv[2]) == "hang";

  WNDCLASSW wc{};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = u"PEER";
  if (!RegisterClassW(&wc)) return 4;
  HWND window = CreateWindowExW(0, u"PEER", title.c_str(), WS_VISIBLE, 0, 0, 128, 64, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window) return 5;
  if (hang) {
    for (;;) pause();
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
