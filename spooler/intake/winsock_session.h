// The program's Winsock session (version 2.2).
#pragma once

namespace spooler {

// WSAStartup for version 2.2; false when Winsock cannot be used.
bool StartWinsock();
// WSACleanup.
void StopWinsock();

}  // namespace spooler
