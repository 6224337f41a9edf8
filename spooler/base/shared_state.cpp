#include "spooler/base/shared_state.h"

namespace spooler {

ce::HINSTANCE hInst = nullptr;
ce::HWND hMainWnd = nullptr;
std::atomic<int> bTerminate{0};
ce::UINT_PTR nPrintTimerId = 0;
ce::HANDLE hSOCK_TCP_9100_SRVThread = ce::INVALID_HANDLE_VALUE;
ce::HANDLE hSOCK_TCP_3851_SRVThread = ce::INVALID_HANDLE_VALUE;
ce::HANDLE hSOCK_UDP_SRVThread = ce::INVALID_HANDLE_VALUE;
ce::HANDLE hCOM1Thread = ce::INVALID_HANDLE_VALUE;
ce::HANDLE hButtonThread = ce::INVALID_HANDLE_VALUE;
int nScreenWidth = 0;
int nScreenHeight = 0;
ce::HDC hScreenDC = nullptr;
char szCurrentIP[kCurrentIpCapacity + 1] = "";
std::atomic<std::int16_t> nAnnounceCount{3};
std::atomic<int> bLongTest{0};
char LogoList[kMaxLogoFiles][32] = {};
int nLogoCount = 0;
int nLogoFileCount = 0;

void SendCloseToMainWindow() {
  if (hMainWnd != nullptr) ce::SendMessageW(hMainWnd, ce::WM_CLOSE, 0, 0);
}

}  // namespace spooler
