// The service port, TCP 3851: hosts add themselves (or other addresses) to
// the peer list, remove and clear entries, read the list and read the event
// log. One framed request per connection, one framed reply:
//   02, number (2 bytes), 03, 00, command, 03, length n (2 bytes), 03, data, 04
// (numbers big-endian); the reply echoes the number, with command 00.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/ce_types.h"

namespace spooler {

inline constexpr int kServicePort = 3851;
inline constexpr std::size_t kServiceBlock = 4096;
// Log lines stop after the one that brings the reply's data above this.
inline constexpr std::size_t kLogReplyLimit = 4000;
// A request must begin within this time, and may take this long to come
// whole after its first bytes.
inline constexpr ce::DWORD kServiceFirstByteMs = 5000;
inline constexpr ce::DWORD kServiceQuietMs = 500;

// Thread routine: serves the port until bTerminate; exit code 18.
ce::DWORD ListenTCP3851Proc(void* parameter);

// The reply to a request of `size` bytes from host `peer` (dotted), and the
// change it asks for, made after the reply is built.
std::string ServeServiceRequest(const unsigned char* request, std::size_t size, const std::string& peer);

// The event log as the log request reads it out: lines without their line
// feed, each followed by 00, "BROD" and "TIME" lines left out, up to the
// line that brings the data above 4000 bytes.
std::string EventLogReply();

}  // namespace spooler
