// The engine's line queue: a ring of 112 slots, each a dot line or a
// mechanism command.
//
// The slots lie back to back at the start of the head transfer buffer, so the
// head DMA reads a dot line straight out of its slot. The control path and the
// feed thread insert, the motor and dispatch threads take slots out, and a
// reset empties the ring from the control path; one short lock orders all
// index changes, and a reset generation lets the motor thread notice that
// the slot it started has been thrown away.
#pragma once

#include <cstdint>
#include <mutex>

#include "drivers/realtime/rtt_interface.h"

namespace realtime {

class LineQueue {
 public:
  static constexpr std::size_t kBufferSize = 8192;  // head transfer buffer; slots use 8176 bytes

  // Places the ring in `buffer` (kBufferSize bytes, or nullptr when the head
  // transfer buffer could not be mapped; every insertion then fails).
  void Attach(std::uint8_t* buffer);
  bool HasStorage() const;

  // Queues `count` slots of `kind`, taking 72 payload bytes each from
  // `payloads`. Returns RTT_RESULT_QUEUE_FULL and queues nothing if fewer
  // than `count` slots are free (one slot always stays free).
  BYTE Insert(BYTE kind, const BYTE* payloads, std::uint32_t count);
  // Queues `count` whole 73-byte slots as given, kinds included.
  BYTE InsertSlots(const BYTE* slots, std::uint32_t count);
  // Empties the ring: both indices back to 0.
  void Reset();

  std::uint32_t Queued() const;
  // The number of dot lines ahead before the next command slot: the distance
  // of the first command slot among the next 12 slots, or the number of
  // queued slots if none of those 12 is a command.
  std::uint32_t LookAhead() const;

  // The slot at the head of the ring.
  struct Head {
    bool present = false;
    std::uint8_t index = 0;
    std::uint32_t generation = 0;  // changes with every reset
    RTT_SLOT slot{};
  };
  Head Peek() const;
  // Takes the head slot out if no reset happened since `generation` was read.
  bool Pop(std::uint32_t generation);

  // Ends the dot line at the head, whose transfer started in `generation`:
  // the slot is taken out and `next(index, lookAhead)` runs under the lock
  // with the new head, so that a reset cannot slip in before the next
  // transfer starts. Returns false (and does not call `next`) when a reset
  // threw the line away meanwhile.
  template <typename Next>
  bool CompleteLine(std::uint32_t generation, Next&& next) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || rd_ == wr_) return false;
    rd_ = Wrap(rd_ + 1);
    next(rd_, LookAheadLocked());
    return true;
  }

  // Runs `start()` under the lock if no reset happened since `generation`
  // was read, so that the line's transfer starts before a reset can reuse
  // its slot. Returns whether it ran.
  template <typename Start>
  bool StartLine(std::uint32_t generation, Start&& start) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || rd_ == wr_) return false;
    start();
    return true;
  }

  std::uint32_t Generation() const;

 private:
  static std::uint8_t Wrap(std::uint32_t index) { return static_cast<std::uint8_t>(index % kQueueSlots); }
  std::uint8_t* SlotAt(std::uint32_t index) const { return slots_ + index * sizeof(RTT_SLOT); }
  std::uint32_t QueuedLocked() const;
  std::uint32_t LookAheadLocked() const;
  std::uint32_t FreeLocked() const;

  mutable std::mutex mutex_;
  std::uint8_t* slots_ = nullptr;
  std::uint8_t rd_ = 0;  // next slot to print or execute
  std::uint8_t wr_ = 0;  // next free slot
  std::uint32_t generation_ = 0;
};

}  // namespace realtime
