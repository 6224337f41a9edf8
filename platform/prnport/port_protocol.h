// The messages between the printer-port client (the printing program) and
// PrinterPortServer (ploven-device), one per packet of a SOCK_SEQPACKET
// Unix-domain socket. A connection is one open port.
//
// Request: one op byte, then its data.
//   'O' open:  UTF-16LE port name             → answer (nothing)
//   'S' send:  epoch byte, flag byte, bytes   → no answer; an acknowledgement
//                                                when flagged or when it failed
//   'R' recv:  count (4 bytes)                → answer: the bytes read
//   'I' info:  level (4 bytes)                → answer: 4 bytes status word
//   'F' flush: (nothing)                      → answer (nothing)
//
// Every packet of the server: a kind byte ('A' answer, 'K' acknowledgement),
// a 4-byte error code (little-endian; 0 = success), the number of sends done
// so far (4 bytes, counting from the open, wrapping), then the answer's data.
// The server handles requests in order, so an answer comes after every send
// made before its request is done.
//
// Sends are batched and pipelined: the client ships the sends of several
// calls in one packet, does not wait for each packet, but keeps at most a
// window of them on their way and flags one now and then to be told how far
// the port has got. A send the port refuses is acknowledged at once with its
// error; the server then drops the sends still on their way behind it (their
// epoch is the old one) until the client, having seen the failure, sends
// with the next epoch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ce::host::prnport {

inline constexpr std::uint8_t kOpOpen = 'O';
inline constexpr std::uint8_t kOpSend = 'S';
inline constexpr std::uint8_t kOpRecv = 'R';
inline constexpr std::uint8_t kOpInfo = 'I';
inline constexpr std::uint8_t kOpFlush = 'F';

inline constexpr std::uint8_t kAnswer = 'A';
inline constexpr std::uint8_t kAcknowledge = 'K';

// Flag of a send: acknowledge it once it is done.
inline constexpr std::uint8_t kAckWanted = 1;

inline constexpr std::size_t kSendHeaderSize = 3;    // op, epoch, flags
inline constexpr std::size_t kServerHeaderSize = 9;  // kind, error, sends done

// Largest packet either side sends; the client splits longer sends.
inline constexpr std::size_t kMaxPacket = 64 * 1024;
inline constexpr std::size_t kMaxSendChunk = kMaxPacket - kSendHeaderSize;
inline constexpr std::size_t kMaxRecv = kMaxPacket - kServerHeaderSize;

// The client's default window: bytes and packets of sends on their way at
// most. Sends are shipped in batches of a quarter of the window, at most
// kMaxBatchBytes.
inline constexpr std::size_t kDefaultWindowBytes = 32 * 1024;
inline constexpr std::size_t kMaxSendsInFlight = 128;
inline constexpr std::size_t kMaxBatchBytes = 8 * 1024;

}  // namespace ce::host::prnport
