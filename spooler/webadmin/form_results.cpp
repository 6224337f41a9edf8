#include "spooler/webadmin/form_results.h"

#include "platform/window/window.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/upcalls.h"
#include "spooler/webadmin/web_pages.h"

namespace spooler {

void ReadNetworkForm() {
  // FIXME: take DHCP, IPADDRESS, IPMASKA and IPGATE from the line of \mess.txt.
}

void ReadSerialForm() {
  // FIXME: take BAUDRATE, BITS, PARITY, STOPBITS and FLOWCONTROL from \mess.txt.
}

void ReadLogoForm() {
  // FIXME: take LOGO from \mess.txt and save the settings when it is 1 or more.
}

void ApplySerialSettings() {
  // The platform has one cursor shape: it stands for the wait cursor.
  ce::SetCursorPos(nScreenWidth / 2, nScreenHeight / 2);
  ce::ShowCursor(ce::TRUE);
  upcalls.restartCom1();
  WriteSettings();
  RewriteSerialPages();
  ce::SetCursorPos(nScreenWidth, nScreenHeight);
  ce::ShowCursor(ce::FALSE);
}

}  // namespace spooler
