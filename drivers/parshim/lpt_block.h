// The port data stream of "LPT1:": fixed 128-byte command blocks.
//
// The page printer driver writes whole blocks; the port driver parses them.
// Byte 0 is the command letter, bytes 1-72 the payload (zero after the
// command's data), bytes 73-127 are reserved (sent as zero, ignored).
#pragma once

#include <cstddef>
#include <cstdint>

namespace parshim {

inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kBlockPayloadSize = 72;

struct LPT_BLOCK {
  std::uint8_t letter;
  std::uint8_t payload[kBlockPayloadSize];
  std::uint8_t reserved[kBlockSize - 1 - kBlockPayloadSize];
};
static_assert(sizeof(LPT_BLOCK) == kBlockSize);

// Command letters of the stream.
enum BlockLetter : std::uint8_t {
  BLK_PAGE = 'A',         // bytes 1-2: lines of the page (ignored by the port)
  BLK_LINE = 'B',         // 72 bytes: one dot line, 1 = black
  BLK_RESET = 'C',        // empties the port ring
  BLK_PRINT = 'D',        // hands the ring to the engine
  BLK_GETSTATE = 'E',     // reads the engine state; the next read returns it
  BLK_CUT = 'P',          // byte 1: cut variant (0)
  BLK_CUT_2 = 'Q',        // byte 1: cut variant (1)
  BLK_PULSE = 'R',        // timed pulse, queued
  BLK_OUTPUTS = 'S',      // byte 1: operation, byte 2: value, queued
  BLK_TUNE = 'T',         // byte 1: tune number, queued
  BLK_OUTPUTS_NOW = 'V',  // byte 1: operation, byte 2: value, at once
  BLK_SET_SETUP = 'W',    // bytes 1-16: engine setup record, at once
  BLK_GET_SETUP = 'X',    // reads the engine setup; the next read returns it
  BLK_TUNE_NOW = 'Y',     // byte 1: tune number, at once
};

// Sizes of the two read-back replies of "LPT1:".
inline constexpr std::size_t kStateReplySize = 8;
inline constexpr std::size_t kSetupReplySize = 16;

}  // namespace parshim
