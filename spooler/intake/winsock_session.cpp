/*
 * Opens and closes the Winsock session; each successful start needs one matching stop.
 */
#include "spooler/intake/winsock_session.h"

#include "platform/net/winsock.h"

namespace spooler {

bool StartWinsock() {
  ce::WSADATA data{};
  return ce::WSAStartup(ce::MAKEWORD(2, 2), &data) == 0;
}

void StopWinsock() { ce::WSACleanup(); }

}  // namespace spooler
