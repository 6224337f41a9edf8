/*
 * Slots sit in a circular array between a read and a write index, and one mutex guards both. Peek
 * copies without consuming; the read index moves only in HandOver, after the engine took the
 * slots, or in Reset.
 */
#include "drivers/parshim/port_ring.h"

namespace parshim {

bool PortRing::Insert(const RTT_SLOT& slot) {
  std::lock_guard lock(mutex_);
  std::size_t next = (wr_ + 1) % kSlots;
  // Equal indices mean empty, so a full ring keeps one slot free: with rd_ 0 and wr_ 14363, next
  // wraps to 0 and the insert is refused.
  if (next == rd_) return false;
  slots_[wr_] = slot;
  wr_ = next;
  return true;
}

void PortRing::Reset() {
  std::lock_guard lock(mutex_);
  wr_ = 0;
  rd_ = 0;
  ++generation_;
}

std::size_t PortRing::Peek(RTT_SLOT* out, std::size_t max, std::uint32_t* generation) const {
  std::lock_guard lock(mutex_);
  std::size_t copied = 0;
  for (std::size_t at = rd_; copied < max && at != wr_; at = (at + 1) % kSlots) out[copied++] = slots_[at];
  *generation = generation_;
  return copied;
}

bool PortRing::IsCurrent(std::uint32_t generation) const {
  std::lock_guard lock(mutex_);
  return generation == generation_;
}

std::size_t PortRing::WriteIndex() const {
  std::lock_guard lock(mutex_);
  return wr_;
}

std::size_t PortRing::ReadIndex() const {
  std::lock_guard lock(mutex_);
  return rd_;
}

std::size_t PortRing::Count() const {
  std::lock_guard lock(mutex_);
  // Adding kSlots first keeps the unsigned difference from wrapping: wr_ 2 and rd_ 14360 give 6.
  return (wr_ + kSlots - rd_) % kSlots;
}

}  // namespace parshim
