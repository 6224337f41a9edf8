// The parallel-port emulation "LPT1:": parses the port data stream, keeps
// dot lines and queued mechanism commands in PortRing, hands them to the
// engine in batches on the print block, and passes immediate commands and
// read-backs straight to the engine.
//
// The class holds everything of the driver except its thread and its stream
// entry points (lpt_entry.cpp), so that tests drive it directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "drivers/parshim/engine_link.h"
#include "drivers/parshim/lpt_block.h"
#include "drivers/parshim/port_ring.h"
#include "platform/base/ce_types.h"

namespace parshim {

// Standard parallel-port control codes answered by "LPT1:" itself.
inline constexpr ce::DWORD IOCTL_PARALLEL_SET_TIMEOUTS = 0x00160004;
inline constexpr ce::DWORD IOCTL_PARALLEL_GET_TIMEOUTS = 0x00160008;
inline constexpr ce::DWORD IOCTL_PARALLEL_GETDEVICEID = 0x0016000C;
inline constexpr ce::DWORD IOCTL_PARALLEL_WRITE = 0x00160010;
inline constexpr ce::DWORD IOCTL_PARALLEL_GET_ECP_CHANNEL32 = 0x00160014;
inline constexpr ce::DWORD IOCTL_PARALLEL_STATUS = 0x00160018;

inline constexpr std::size_t kParallelTimeoutsSize = 20;
inline constexpr ce::DWORD kParallelStatusWord = 0x00001000;

// At most this many slots go to the engine in one call.
inline constexpr std::size_t kBatchSlots = 20;
// A batch refused by a full engine queue is sent again once the engine
// holds no more than this many slots (room for one more batch below 111).
inline constexpr std::uint8_t kEngineResumeLevel = 90;

class PortDriver {
 public:
  // `startPrint` wakes SpoolerThread (the event "SpoolerStartPrint").
  PortDriver(EngineLink& engine, std::function<void()> startPrint);

  // Only one open at a time. Opening empties the ring and resets the engine.
  bool Open();
  void Close();
  bool IsOpen() const { return open_; }

  // Parses whole blocks; returns the bytes consumed. Stops early (returning
  // the bytes before the block) when the ring is full or an engine call for
  // the block fails, so that the writer sends that block again.
  ce::DWORD Write(const void* buffer, ce::DWORD length);

  // Copies the pending reply (8 state or 16 setup bytes) and returns its
  // size. A buffer too short for the whole reply is refused: returns 0,
  // writes nothing, sets ERROR_INSUFFICIENT_BUFFER.
  ce::DWORD Read(void* buffer, ce::DWORD length);

  ce::BOOL IOControl(ce::DWORD code, const void* in, ce::DWORD inSize, void* out, ce::DWORD outSize,
                     ce::DWORD* returned);

  // SpoolerThread's work after each wake: hands the ring to the engine in
  // batches until it is empty or the engine does not take a batch (which
  // then stays in the ring).
  void DrainRing();

  PortRing& Ring() { return ring_; }

 private:
  enum class Reply { State, Setup };

  // Handles one block; false when the call must end before it.
  bool HandleBlock(const LPT_BLOCK& block);
  bool StoreSlot(SlotKind kind, const LPT_BLOCK& block);
  bool EngineCommand(ce::DWORD code, const void* in, ce::DWORD inSize);
  bool SendBatch(std::size_t count, std::uint32_t generation);
  // One queue call: false when the call failed or a reset dropped the
  // batch, else true with the engine's result byte.
  bool QueueBatch(std::size_t count, std::uint32_t generation, std::uint8_t* result);

  EngineLink& engine_;
  std::function<void()> startPrint_;
  PortRing ring_;
  std::atomic<bool> open_ = false;
  Reply reply_ = Reply::State;
  std::uint8_t state_[kStateReplySize] = {};
  std::uint8_t setup_[kSetupReplySize] = {};
  // Count byte followed by up to kBatchSlots slots, as the engine takes it.
  std::uint8_t batch_[1 + kBatchSlots * sizeof(RTT_SLOT)] = {};
};

}  // namespace parshim
