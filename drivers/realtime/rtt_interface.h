// The control interface of the engine driver "RTT1:".
//
// Everything a client of the engine needs to talk to it with DeviceIoControl:
// the control codes, the records that cross the interface and the smallest
// buffers each code accepts. Header only; include it without linking the
// driver. Multi-byte fields are little-endian, as the host is.
//
// Every code writes its result into byte 0 of the output buffer: 0 done,
// 1 no room in the line queue (returned length 1 then). A buffer shorter than
// the table below (or missing) is refused: the call returns FALSE with the
// last error ERROR_INSUFFICIENT_BUFFER and writes nothing.
#pragma once

#include <bit>
#include <cstddef>

#include "platform/base/ce_types.h"

namespace realtime {

using ce::BYTE;
using ce::DWORD;

static_assert(std::endian::native == std::endian::little, "engine records are little-endian");

// --- geometry ---------------------------------------------------------------
inline constexpr DWORD kDotsPerLine = 576;
inline constexpr DWORD kBytesPerLine = 72;  // most significant bit = leftmost dot, 1 = black
inline constexpr DWORD kQueueSlots = 112;   // the line queue ring
inline constexpr DWORD kMaxQueued = kQueueSlots - 1;

// --- records ----------------------------------------------------------------
#pragma pack(push, 1)

// One line queue slot: a dot line or a mechanism command.
struct RTT_SLOT {
  BYTE kind;
  BYTE payload[kBytesPerLine];
};

// Engine state as IOCTL_RTT_GETSTATE returns it behind the result byte.
struct RTT_STATE {
  BYTE queued;     // slots of any kind waiting, 0..111
  BYTE activity;   // RTT_ACTIVITY_*
  BYTE sensors;    // RTT_SENSOR_*, debounced, 1 = active
  BYTE faults;     // RTT_FAULT_CUTTER
  BYTE analogue2;  // analogue input 2 reading / 4
  BYTE analogue1;  // analogue input 1 reading / 4
  BYTE reserved[2];
};

// Engine setup (IOCTL_RTT_SET_SETUP / IOCTL_RTT_GET_SETUP).
struct RTT_SETUP {
  DWORD pulseTime;  // ms, length of the timed pulse
  BYTE pulseMode;   // 1 or 2: no pulse while input E1 is active
  BYTE burnIndex;   // 0..4: full-speed burn time 250, 300, 350, 400, 430 counts
  BYTE reservedA;
  BYTE reservedB;
  BYTE feedEnable;  // non-zero: the button feeds blank lines
  BYTE reservedC[7];
};

#pragma pack(pop)

static_assert(sizeof(RTT_SLOT) == 73);
static_assert(sizeof(RTT_STATE) == 8);
static_assert(sizeof(RTT_SETUP) == 16);
static_assert(offsetof(RTT_SETUP, feedEnable) == 8);

// Slot kinds.
inline constexpr BYTE RTT_SLOT_LINE = 0;
inline constexpr BYTE RTT_SLOT_CUT = 1;  // payload[0]: 0 drives cutter line D7, else D6
inline constexpr BYTE RTT_SLOT_PULSE = 2;
inline constexpr BYTE RTT_SLOT_OUTPUTS = 3;  // payload[0] operation, payload[1] value
inline constexpr BYTE RTT_SLOT_TUNE = 4;     // payload[0] tune number

// RTT_STATE.activity bits.
inline constexpr BYTE RTT_ACTIVITY_PRINTING = 0x01;
inline constexpr BYTE RTT_ACTIVITY_CUTTING = 0x02;
inline constexpr BYTE RTT_ACTIVITY_PULSING = 0x04;

// RTT_STATE.sensors bits.
inline constexpr BYTE RTT_SENSOR_E6 = 0x01;  // paper break (active: no paper)
inline constexpr BYTE RTT_SENSOR_E4 = 0x02;
inline constexpr BYTE RTT_SENSOR_E5 = 0x04;
inline constexpr BYTE RTT_SENSOR_E2 = 0x08;  // lid (active: closed)
inline constexpr BYTE RTT_SENSOR_E1 = 0x10;  // gates the timed pulse
inline constexpr BYTE RTT_SENSOR_E3 = 0x20;  // front-panel button (active: pressed)

// RTT_STATE.faults bits.
inline constexpr BYTE RTT_FAULT_CUTTER = 0x01;  // a cut timed out; sticky

// Output operations on the indicators D13:D12 (IOCTL_RTT_SET_OUTPUTS, slot kind 3).
inline constexpr BYTE RTT_OUTPUTS_REPLACE = 0;
inline constexpr BYTE RTT_OUTPUTS_SET = 1;
inline constexpr BYTE RTT_OUTPUTS_CLEAR = 2;
inline constexpr BYTE RTT_OUTPUTS_INVERT = 3;

// Result byte.
inline constexpr BYTE RTT_RESULT_DONE = 0;
inline constexpr BYTE RTT_RESULT_QUEUE_FULL = 1;

// --- control codes ------------------------------------------------------------
// Device type 0x22, buffered, any access.
constexpr DWORD RttControlCode(DWORD function) { return (0x22u << 16) | (function << 2); }

inline constexpr DWORD IOCTL_RTT_GET_VERSION = RttControlCode(1);  // 0x00220004
inline constexpr DWORD IOCTL_RTT_QUEUE_LINES = RttControlCode(2);  // 0x00220008
inline constexpr DWORD IOCTL_RTT_GETSTATE = RttControlCode(3);     // 0x0022000C
inline constexpr DWORD IOCTL_RTT_RESET = RttControlCode(4);        // 0x00220010
inline constexpr DWORD IOCTL_RTT_QUEUE_CUT = RttControlCode(5);    // 0x00220014
inline constexpr DWORD IOCTL_RTT_QUEUE_PULSE = RttControlCode(6);  // 0x00220018
inline constexpr DWORD IOCTL_RTT_SET_OUTPUTS = RttControlCode(7);  // 0x0022001C
inline constexpr DWORD IOCTL_RTT_SET_SETUP = RttControlCode(8);    // 0x00220020
inline constexpr DWORD IOCTL_RTT_QUEUE_SLOTS = RttControlCode(9);  // 0x00220024
inline constexpr DWORD IOCTL_RTT_GET_SETUP = RttControlCode(10);   // 0x00220028
inline constexpr DWORD IOCTL_RTT_PLAY_TUNE = RttControlCode(11);   // 0x0022002C
static_assert(IOCTL_RTT_GET_VERSION == 0x00220004 && IOCTL_RTT_PLAY_TUNE == 0x0022002C);

// --- buffer sizes ---------------------------------------------------------------
// The version text "build 0000" follows the result byte, without terminator.
inline constexpr char kVersionText[] = "build 0000";
inline constexpr DWORD kVersionLength = sizeof(kVersionText) - 1;

// Output lengths: the result byte plus the record.
inline constexpr DWORD kResultLength = 1;
inline constexpr DWORD kVersionOutLength = 1 + kVersionLength;   // 11
inline constexpr DWORD kStateOutLength = 1 + sizeof(RTT_STATE);  // 9
inline constexpr DWORD kSetupOutLength = 1 + sizeof(RTT_SETUP);  // 17

// IOCTL_RTT_QUEUE_LINES: count byte, 31 ignored bytes, then the dot lines.
inline constexpr DWORD kQueueLinesHeader = 32;
constexpr DWORD QueueLinesInLength(DWORD count) { return kQueueLinesHeader + count * kBytesPerLine; }
// IOCTL_RTT_QUEUE_CUT / IOCTL_RTT_QUEUE_PULSE: the slot payload at bytes 32..103.
inline constexpr DWORD kQueueCommandInLength = kQueueLinesHeader + kBytesPerLine;  // 104
// IOCTL_RTT_QUEUE_SLOTS: count byte, then the slots; the length counts the count byte.
constexpr DWORD QueueSlotsInLength(DWORD count) { return 1 + count * DWORD{sizeof(RTT_SLOT)}; }
inline constexpr DWORD kSetOutputsInLength = 2;
inline constexpr DWORD kSetSetupInLength = sizeof(RTT_SETUP);
inline constexpr DWORD kPlayTuneInLength = 1;

}  // namespace realtime
