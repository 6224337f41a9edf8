// The printer's own commands, sent as driver escapes (ExtEscape) on the
// printer drawing context, and the setup record they carry.
//
// Every engine command is followed by START_PRINT, which makes the engine
// act on what was queued.
#pragma once

#include <cstdint>

namespace pagedrv {

inline constexpr int START_PRINT = 10068;       // no input; output: up to 8 zero bytes
inline constexpr int GET_STATUS = 10069;        // output: the 8-byte engine state
inline constexpr int CUT_MODE_1 = 10080;        // queued cut, variant 0
inline constexpr int CUT_MODE_2 = 10081;        // queued cut, variant 1
inline constexpr int PULSE_OUTPUT = 10082;      // queued timed pulse
inline constexpr int QUEUE_INDICATORS = 10083;  // 2 bytes: operation, value (queued)
inline constexpr int QUEUE_SOUND = 10084;       // 1 byte: tune number (queued)
inline constexpr int SET_PAGE_LENGTH = 10085;   // 4 bytes: highest line index sent, at most 576
inline constexpr int SET_INDICATORS = 10086;    // 2 bytes: operation, value (at once)
inline constexpr int SET_SETUP = 10087;         // EscSetup (16 or 28 bytes)
inline constexpr int GET_SETUP = 10088;         // output: EscSetup (up to 28 bytes)
inline constexpr int SOUND = 10089;             // 1 byte: tune number (at once)

// Engine state bytes (GET_STATUS): byte 2 holds the sensors.
inline constexpr std::uint8_t STATUS_PAPER_BREAK = 0x01;
inline constexpr std::uint8_t STATUS_PAPER_NEAR_END = 0x02;
inline constexpr std::uint8_t STATUS_LID_CLOSED = 0x08;
inline constexpr std::uint8_t STATUS_MENU_KEY = 0x20;

// The setup record of SET_SETUP and GET_SETUP: the engine's 16-byte setup in
// a wider layout. Little-endian.
#pragma pack(push, 1)
struct EscSetup {
  std::uint32_t pulseTime;  // milliseconds
  std::uint8_t pulseMode;
  std::uint8_t burnIndex;  // print darkness 0..4
  std::uint8_t zero1[2];
  std::uint32_t reservedA;   // low byte used
  std::uint32_t reservedB;   // low byte used
  std::uint32_t feedEnable;  // low byte used
  std::uint8_t reservedC[7];
  std::uint8_t zero2;
};
#pragma pack(pop)
static_assert(sizeof(EscSetup) == 28);

// A SET_SETUP with only the first 16 bytes (as the spooler sends it) leaves
// feed enable and reserved C at zero.
inline constexpr std::uint32_t kEscSetupShortSize = 16;

}  // namespace pagedrv
