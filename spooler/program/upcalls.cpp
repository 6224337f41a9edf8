/*
 * Connects the lower layers to the functions they call upward. RegisterUpcalls fills the shared
 * upcall table and hands over the printer for spooled jobs. Spooled jobs and short panel commands
 * go through the same render.jobContext, so both hold the printer turn from before beginJob until
 * after endJob.
 */
#include "spooler/program/upcalls.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "spooler/base/upcalls.h"
#include "spooler/intake/peer_delivery.h"
#include "spooler/intake/serial_intake.h"
#include "spooler/panel/button_menu.h"
#include "spooler/program/program_state.h"
#include "spooler/render/job_context.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/logos.h"
#include "spooler/render/printer_turn.h"
#include "spooler/render/render_state.h"
#include "spooler/services/device_clock.h"
#include "spooler/spool/spool_store.h"
#include "spooler/webadmin/form_results.h"
#include "spooler/webadmin/logo_list.h"
#include "spooler/webadmin/tcpip_settings.h"

namespace spooler {

namespace {

// Spooled jobs print through the one job context, holding the printer turn
// from the job's opening to its end.
class SpooledJobPrinter final : public JobPrinter {
 public:
  bool IsBusy() const override { return render.jobContext.isOpen != 0; }

  // Success leaves the turn held, so PrintJob must follow to release it; on nullptr it has already
  // been given back.
  std::uint8_t* OpenJob(long fileSize, unsigned* length) override {
    const unsigned wanted = static_cast<unsigned>(std::min<long>(fileSize, static_cast<long>(kJobLimit)));
    ThePrinterTurn().Take();
    if (!beginJob(render.jobContext, wanted)) {
      ThePrinterTurn().Release();
      return nullptr;
    }
    *length = render.jobContext.length;
    return render.jobContext.data;
  }

  // Relies on the turn OpenJob took. The length given here replaces the opened one and bounds what
  // is interpreted.
  void PrintJob(unsigned length, JobKind kind) override {
    render.jobContext.length = length;
    // Only the menu's own job is its printout; the end of the job clears it.
    render.menuPrintout = kind == JobKind::kMenuPrintout ? 1 : 0;
    interpretJob(render.jobContext);
    endJob(render.jobContext);
    ThePrinterTurn().Release();
  }
};

SpooledJobPrinter spooledJobPrinter;

// A turn that can't be had at once is answered with kPanelJobBusy.
int PrintPanelCommand(const char* bytes, unsigned length) {
  if (!ThePrinterTurn().TryTake()) return kPanelJobBusy;
  if (!beginJob(render.jobContext, 6)) {
    ThePrinterTurn().Release();
    return kPanelJobFailed;
  }
  // The job was opened for 6 bytes, so a 9-byte command is cut to its first 6.
  std::memcpy(render.jobContext.data, bytes, std::min(length, 6u));
  render.jobContext.length = std::min(length, 6u);
  interpretJob(render.jobContext);
  endJob(render.jobContext);
  ThePrinterTurn().Release();
  return kPanelJobPrinted;
}

void StartLongTest() {
  ce::GetSystemTime(&program.stLongTestTime);
  // Only the hour is cleared: a start at 14:35 is kept as 00:35 of the same date.
  program.stLongTestTime.wHour = 0;
  program.nLongTestCount = 0;
  shared.bLongTest = 1;
}

}  // namespace

void RegisterUpcalls() {
  upcalls.applyTcpIpSettings = ApplyTcpIpSettings;
  upcalls.applySerialSettings = ApplySerialSettings;
  upcalls.restartCom1 = RestartCom1;
  upcalls.relayBlock = RelayBlock;
  upcalls.deliverBlock = DeliverBlock;
  upcalls.writeDateFile = WriteDateFile;
  upcalls.setClockVerified = SetClockVerified;
  // PrintKeyImage is a member, so a lambda supplies its object at each call.
  upcalls.printKeyImage = [] { ThePrinterTurn().PrintKeyImage(); };
  upcalls.logoFilePath = LogoFilePath;
  upcalls.runMenu = RunMenu;
  upcalls.scanLogoFiles = ScanLogoFiles;
  upcalls.printPanelCommand = PrintPanelCommand;
  upcalls.startLongTest = StartLongTest;
  SetJobPrinter(&spooledJobPrinter);
}

}  // namespace spooler
