// The port driver's ring of engine slots between "LPT1:" and the engine.
//
// The writer of "LPT1:" inserts slots and may empty the ring (a reset block,
// a new open) while SpoolerThread takes slots out and hands them to the
// engine. One lock covers insertion, taking and reset, and a generation count
// that every reset advances lets the drainer drop a batch it took before a
// reset instead of handing stale lines to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "drivers/parshim/engine_link.h"

namespace parshim {

class PortRing {
 public:
  // Room for a whole page of lines; one slot always stays free, so at most
  // kSlots - 1 are held.
  static constexpr std::size_t kSlots = 14364;

  // Appends a slot. Returns false, changing nothing, when the ring is full.
  bool Insert(const RTT_SLOT& slot);

  // Empties the ring (both indices 0); slots not yet taken are dropped.
  void Reset();

  // Copies up to `max` slots from the read side into `out` and advances the
  // read index past them. Returns the number taken and the generation they
  // belong to.
  std::size_t Take(RTT_SLOT* out, std::size_t max, std::uint32_t* generation);

  // Runs `send` under the ring's lock if no reset happened since `generation`
  // was handed out; returns false without running it otherwise.
  template <typename Send>
  bool SendIfCurrent(std::uint32_t generation, Send&& send) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    send();
    return true;
  }

  std::size_t WriteIndex() const;
  std::size_t ReadIndex() const;
  std::size_t Count() const;

 private:
  mutable std::mutex mutex_;
  RTT_SLOT slots_[kSlots] = {};
  std::size_t wr_ = 0;
  std::size_t rd_ = 0;
  std::uint32_t generation_ = 0;
};

}  // namespace parshim
