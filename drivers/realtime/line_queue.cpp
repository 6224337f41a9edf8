/*
 * Implements the slot ring with a read index, a write index and a reset generation, all guarded by
 * one mutex. Public methods take the lock and the helpers ending in Locked expect it held, since
 * the mutex is not recursive. Equal indices mean empty, which is why one slot stays free.
 */
#include "drivers/realtime/line_queue.h"

#include <cstring>

#include "drivers/realtime/engine_tables.h"

namespace realtime {

static_assert(kQueueSlots * sizeof(RTT_SLOT) <= LineQueue::kBufferSize);

// The generation stays as it is; only Reset() invalidates a line in flight.
void LineQueue::Attach(std::uint8_t* buffer) {
  std::lock_guard lock(mutex_);
  slots_ = buffer;
  rd_ = wr_ = 0;
}

bool LineQueue::HasStorage() const {
  std::lock_guard lock(mutex_);
  return slots_ != nullptr;
}

BYTE LineQueue::Insert(BYTE kind, const BYTE* payloads, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  if (slots_ == nullptr || count > FreeLocked()) return RTT_RESULT_QUEUE_FULL;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* slot = SlotAt(Wrap(wr_ + i));
    slot[0] = kind;
    std::memcpy(slot + 1, payloads + i * kBytesPerLine, kBytesPerLine);
  }
  wr_ = Wrap(wr_ + count);
  return RTT_RESULT_DONE;
}

BYTE LineQueue::InsertSlots(const BYTE* slots, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  if (slots_ == nullptr || count > FreeLocked()) return RTT_RESULT_QUEUE_FULL;
  // One copy up to the end of the ring, a second one from slot 0 if it wraps.
  const std::uint32_t first = std::min<std::uint32_t>(count, kQueueSlots - wr_);
  // With wr_ at 100 and 20 slots, 12 go to slots 100 to 111 and 8 to slots 0 to 7. Without a wrap
  // the second length is 0.
  std::memcpy(SlotAt(wr_), slots, first * sizeof(RTT_SLOT));
  std::memcpy(SlotAt(0), slots + first * sizeof(RTT_SLOT), (count - first) * sizeof(RTT_SLOT));
  wr_ = Wrap(wr_ + count);
  return RTT_RESULT_DONE;
}

void LineQueue::Reset() {
  std::lock_guard lock(mutex_);
  rd_ = wr_ = 0;
  ++generation_;
}

std::uint32_t LineQueue::Queued() const {
  std::lock_guard lock(mutex_);
  return QueuedLocked();
}

std::uint32_t LineQueue::LookAhead() const {
  std::lock_guard lock(mutex_);
  return LookAheadLocked();
}

// Copies the slot, so the caller can use it after the lock is released.
LineQueue::Head LineQueue::Peek() const {
  std::lock_guard lock(mutex_);
  Head head;
  head.index = rd_;
  head.generation = generation_;
  if (slots_ != nullptr && rd_ != wr_) {
    head.present = true;
    std::memcpy(&head.slot, SlotAt(rd_), sizeof(RTT_SLOT));
  }
  return head;
}

bool LineQueue::Pop(std::uint32_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_ || rd_ == wr_) return false;
  rd_ = Wrap(rd_ + 1);
  return true;
}

std::uint32_t LineQueue::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// Adding the ring size avoids a negative difference: wr_ 5 and rd_ 100 give 117 - 100 = 17 queued,
// and FreeLocked() gives 94, together 111.
std::uint32_t LineQueue::QueuedLocked() const { return (wr_ + kQueueSlots - rd_) % kQueueSlots; }

std::uint32_t LineQueue::FreeLocked() const { return (rd_ + 2 * kQueueSlots - wr_ - 1) % kQueueSlots; }

std::uint32_t LineQueue::LookAheadLocked() const {
  const std::uint32_t queued = QueuedLocked();
  if (slots_ == nullptr) return 0;
  const std::uint32_t window = std::min(queued, kLookAheadWindow);
  for (std::uint32_t distance = 0; distance < window; ++distance) {
    if (SlotAt(Wrap(rd_ + distance))[0] != RTT_SLOT_LINE) return distance;
  }
  return queued;
}

}  // namespace realtime
