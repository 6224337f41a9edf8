// The adapter's TCP/IP settings, kept in step with the spooler's network
// settings through the adapter's registry key.
#pragma once

namespace spooler {

// Mode 1 and 2: the menu and the web form changed the network settings
// (2 also saves them); 11: read the adapter's values back without saving.
void ApplyTcpIpSettings(int mode);

}  // namespace spooler
