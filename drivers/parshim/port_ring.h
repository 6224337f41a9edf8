// The port driver's ring of engine slots between "LPT1:" and the engine.
//
// The writer of "LPT1:" inserts slots and may empty the ring (a reset block,
// a new open) while SpoolerThread hands slots to the engine. Slots leave the
// ring only once the engine has taken them, so a batch the engine refuses
// (out of paper, engine unreachable) stays for the next hand-over. One lock
// covers insertion, reset and the hand-over, and a generation count that
// every reset advances keeps a batch read before a reset from reaching the
// engine.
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

  // Copies up to `max` slots from the read side into `out`, leaving them in
  // the ring. Returns the number copied and the generation they belong to.
  std::size_t Peek(RTT_SLOT* out, std::size_t max, std::uint32_t* generation) const;

  // Runs `send` under the ring's lock if no reset happened since `generation`
  // was handed out (returns false without running it otherwise). When `send`
  // returns true the engine took the first `count` slots and they leave the
  // ring.
  template <typename Send>
  bool HandOver(std::uint32_t generation, std::size_t count, Send&& send) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    if (send()) rd_ = (rd_ + count) % kSlots;
    return true;
  }
  bool IsCurrent(std::uint32_t generation) const;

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
