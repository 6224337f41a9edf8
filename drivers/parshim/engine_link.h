// What the port driver uses of the engine "RTT1:" (its records and control
// codes, from the engine's interface header) and the link through which it
// calls the engine.
#pragma once

#include <cstdint>

#include "drivers/realtime/rtt_interface.h"
#include "platform/base/ce_types.h"

namespace parshim {

using realtime::RTT_SLOT;
inline constexpr std::size_t kSlotPayloadSize = realtime::kBytesPerLine;

enum SlotKind : std::uint8_t {
  SLOT_LINE = realtime::RTT_SLOT_LINE,
  SLOT_CUT = realtime::RTT_SLOT_CUT,
  SLOT_PULSE = realtime::RTT_SLOT_PULSE,
  SLOT_OUTPUTS = realtime::RTT_SLOT_OUTPUTS,
  SLOT_TUNE = realtime::RTT_SLOT_TUNE,
};

using realtime::IOCTL_RTT_GET_SETUP;
using realtime::IOCTL_RTT_GETSTATE;
using realtime::IOCTL_RTT_PLAY_TUNE;
using realtime::IOCTL_RTT_QUEUE_SLOTS;
using realtime::IOCTL_RTT_RESET;
using realtime::IOCTL_RTT_SET_OUTPUTS;
using realtime::IOCTL_RTT_SET_SETUP;

// Offsets in the engine state record (8 bytes behind the result byte).
inline constexpr std::size_t kStateQueuedSlots = offsetof(realtime::RTT_STATE, queued);
inline constexpr std::size_t kStateSensors = offsetof(realtime::RTT_STATE, sensors);
inline constexpr std::uint8_t kSensorPaperBreak = realtime::RTT_SENSOR_E6;
inline constexpr std::uint8_t kSensorLidClosed = realtime::RTT_SENSOR_E2;

// The port driver's line to the engine. The driver entry binds it to
// DeviceIoControl on "RTT1:"; tests bind it to a recording engine.
class EngineLink {
 public:
  virtual ~EngineLink() = default;
  virtual ce::BOOL Control(ce::DWORD code, const void* in, ce::DWORD inSize, void* out, ce::DWORD outSize,
                           ce::DWORD* returned) = 0;
};

}  // namespace parshim
