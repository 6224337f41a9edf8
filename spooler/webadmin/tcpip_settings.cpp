#include "spooler/webadmin/tcpip_settings.h"

namespace spooler {

void ApplyTcpIpSettings(int /*mode*/) {
  // FIXME: write DHCP and the static addresses to Comm\ENDS4ISA1\Parms\TcpIp,
  // read back the addresses in force, rebind when needed, save and rewrite
  // the network pages when they changed.
}

}  // namespace spooler
