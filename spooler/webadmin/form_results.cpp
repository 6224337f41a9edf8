#include "spooler/webadmin/form_results.h"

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
  // FIXME: end the COM1 thread, reconfigure COM1, start a new thread, save the
  // settings and rewrite the serial-port pages.
}

}  // namespace spooler
