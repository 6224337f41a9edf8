// The UDP service: name queries (11) and the relay command (12) on port
// 3835; name replies and announcements of the print server name to 3834.
#pragma once

#include <cstddef>

#include "platform/base/ce_types.h"

namespace spooler {

inline constexpr int kUdpServicePort = 3835;
inline constexpr int kUdpReplyPort = 3834;
inline constexpr std::size_t kDatagramBuffer = 512;

// Thread routine: one datagram at a time on a socket made for it, until
// bTerminate.
ce::DWORD ListenUDP3835Proc(void* parameter);

// Broadcasts `name` and its 00 to port 3834 (on the listen network) and logs
// "BROD" with the name.
void AnnounceName(const char* name);

// Closes the socket the service is waiting on, if any (shut-down).
void CloseUdpServiceSocket();

}  // namespace spooler
