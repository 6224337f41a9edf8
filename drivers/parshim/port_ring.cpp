#include "drivers/parshim/port_ring.h"

namespace parshim {

bool PortRing::Insert(const RTT_SLOT& slot) {
  std::lock_guard lock(mutex_);
  std::size_t next = (wr_ + 1) % kSlots;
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

std::size_t PortRing::Take(RTT_SLOT* out, std::size_t max, std::uint32_t* generation) {
  std::lock_guard lock(mutex_);
  std::size_t taken = 0;
  while (taken < max && rd_ != wr_) {
    out[taken++] = slots_[rd_];
    rd_ = (rd_ + 1) % kSlots;
  }
  *generation = generation_;
  return taken;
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
  return (wr_ + kSlots - rd_) % kSlots;
}

}  // namespace parshim
