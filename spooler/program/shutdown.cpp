// The shut-down sequence of WM_CLOSE (from the watchdog, or after a remote
// serial settings change) and WM_DESTROY. The window itself stays; the
// message loop ends on the quit message and the watchdog starts the program
// again.

#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/status_display.h"
#include "spooler/intake/intake_state.h"
#include "spooler/intake/serial_intake.h"
#include "spooler/intake/udp_service.h"
#include "spooler/program/main_window.h"

namespace spooler {

namespace {

bool IsHandle(ce::HANDLE handle) { return handle != nullptr && handle != ce::INVALID_HANDLE_VALUE; }

// Ends a worker by force when it is still running (blocked in a wait), logs
// its name and closes its handle.
void EndWorker(ce::HANDLE* thread, const char* name) {
  ce::DWORD exitCode = 0;
  if (IsHandle(*thread) && ce::GetExitCodeThread(*thread, &exitCode) && exitCode == ce::STILL_ACTIVE) {
    ce::TerminateThread(*thread, 0);
  }
  WriteLog("EXIT", name);
  if (IsHandle(*thread)) ce::CloseHandle(*thread);
  *thread = ce::INVALID_HANDLE_VALUE;
}

}  // namespace

void ShutDown() {
  ShowStatusLine(Settings.lang != 0 ? u"ПЕРЕЗАГРУЗКА!" : u"RELOAD!");
  shared.bTerminate = 1;
  for (int i = 0; i < 3; ++i) ce::Sleep(0);
  WriteLog("EXIT", Cp1251("завершение 1"));
  if (shared.nPrintTimerId != 0) {
    ce::KillTimer(nullptr, shared.nPrintTimerId);
    shared.nPrintTimerId = 0;
  }
  ce::PostQuitMessage(0);

  EndWorker(&shared.hSOCK_TCP_9100_SRVThread, "hSOCK_TCP_9100_SRVThread");
  EndWorker(&shared.hSOCK_TCP_3851_SRVThread, "hSOCK_TCP_3851_SRVThread");
  EndWorker(&shared.hSOCK_UDP_SRVThread, "hSOCK_UDP_SRVThread");
  CloseUdpServiceSocket();

  EndWorker(&shared.hCOM1Thread, "hCOM1Thread");
  if (IsHandle(intake.hCOM1Port)) {
    ce::CloseHandle(intake.hCOM1Port);
    intake.hCOM1Port = ce::INVALID_HANDLE_VALUE;
  }

  WriteLog("EXIT", Cp1251("завершение 2"));
  ce::PostQuitMessage(0);
}

}  // namespace spooler
