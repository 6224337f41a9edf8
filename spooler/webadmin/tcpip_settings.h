// The adapter's TCP/IP settings, kept in step with the spooler's network
// settings through the adapter's registry key.
#pragma once

#include <string>

namespace spooler {

// Mode 1 and 2: the menu and the web form changed the network settings
// (2 also saves them); 11: read the adapter's values back without saving.
void ApplyTcpIpSettings(int mode);

// The fixed default address of the adapter settings: with DHCP on, an
// address in force equal to it makes the adapter rebind. A registry value
// (Software\PLOVEN\Device "DefaultStaticAddress"), 127.0.0.2 by default.
std::string FixedDefaultAddress();

}  // namespace spooler
