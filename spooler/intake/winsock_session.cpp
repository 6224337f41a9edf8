#include "spooler/intake/winsock_session.h"

namespace spooler {

bool StartWinsock() {
  // FIXME: WSAStartup(MAKEWORD(2, 2)) once the platform has sockets. Until
  // then no part of the program opens a socket, so there is nothing to start.
  return true;
}

void StopWinsock() {
  // FIXME: WSACleanup.
}

}  // namespace spooler
