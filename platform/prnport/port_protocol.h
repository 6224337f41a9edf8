// The messages between the printer-port client (the printing program) and
// PrinterPortServer (ploven-device), one per packet of a SOCK_SEQPACKET
// Unix-domain socket. A connection is one open port.
//
// Request: one op byte, then its data. Answer: a 4-byte error code
// (little-endian; 0 = success), then its data.
//   'O' open:  UTF-16LE port name             → (nothing)
//   'S' send:  the bytes                      → (nothing); all bytes were taken
//   'R' recv:  count (4 bytes)                → the bytes read
//   'I' info:  level (4 bytes)                → 4 bytes status word
#pragma once

#include <cstddef>
#include <cstdint>

namespace ce::host::prnport {

inline constexpr std::uint8_t kOpOpen = 'O';
inline constexpr std::uint8_t kOpSend = 'S';
inline constexpr std::uint8_t kOpRecv = 'R';
inline constexpr std::uint8_t kOpInfo = 'I';

// Largest packet either side sends; the client splits longer sends.
inline constexpr std::size_t kMaxPacket = 64 * 1024;
inline constexpr std::size_t kMaxSendChunk = kMaxPacket - 1;
inline constexpr std::size_t kMaxRecv = kMaxPacket - 4;

}  // namespace ce::host::prnport
