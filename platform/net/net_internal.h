// Pieces shared by the socket calls.
#pragma once

namespace ce::net {

// A host errno as the Winsock error the device's code tests. `type` is the
// socket's SOCK_STREAM / SOCK_DGRAM (a refused datagram is a reset there).
int WsaFromErrno(int error, int type);

}  // namespace ce::net
