// What the port driver knows of the engine "RTT1:": its slot record, its
// control codes, and the link through which the port driver calls it.
//
// FIXME: the engine driver's own header takes the place of the records and
// codes below once it is in the tree; the values are the engine's.
#pragma once

#include <cstdint>

#include "platform/base/ce_types.h"

namespace parshim {

inline constexpr std::size_t kSlotPayloadSize = 72;

#pragma pack(push, 1)
struct RTT_SLOT {
  std::uint8_t kind;
  std::uint8_t payload[kSlotPayloadSize];
};
#pragma pack(pop)
static_assert(sizeof(RTT_SLOT) == 73);

enum SlotKind : std::uint8_t {
  SLOT_LINE = 0,
  SLOT_CUT = 1,
  SLOT_PULSE = 2,
  SLOT_OUTPUTS = 3,
  SLOT_TUNE = 4,
};

// Control codes of "RTT1:" the port driver uses (device type 0x22,
// buffered, any access). Output byte 0 of every call is the result:
// 0 done, 1 no room in the engine's line queue.
inline constexpr ce::DWORD IOCTL_RTT_GETSTATE = 0x0022000C;
inline constexpr ce::DWORD IOCTL_RTT_RESET = 0x00220010;
inline constexpr ce::DWORD IOCTL_RTT_SET_OUTPUTS = 0x0022001C;
inline constexpr ce::DWORD IOCTL_RTT_SET_SETUP = 0x00220020;
inline constexpr ce::DWORD IOCTL_RTT_QUEUE_SLOTS = 0x00220024;
inline constexpr ce::DWORD IOCTL_RTT_GET_SETUP = 0x00220028;
inline constexpr ce::DWORD IOCTL_RTT_PLAY_TUNE = 0x0022002C;

// Offsets in the engine state record (8 bytes behind the result byte).
inline constexpr std::size_t kStateQueuedSlots = 0;
inline constexpr std::size_t kStateSensors = 2;
inline constexpr std::uint8_t kSensorPaperBreak = 0x01;  // input E6
inline constexpr std::uint8_t kSensorLidClosed = 0x08;   // input E2

// The port driver's line to the engine. The driver entry binds it to
// DeviceIoControl on "RTT1:"; tests bind it to a recording engine.
class EngineLink {
 public:
  virtual ~EngineLink() = default;
  virtual ce::BOOL Control(ce::DWORD code, const void* in, ce::DWORD inSize, void* out, ce::DWORD outSize,
                           ce::DWORD* returned) = 0;
};

}  // namespace parshim
