// What every register block of the simulated SoC provides to the bus, and
// the one-shot timers of simulated time that blocks schedule their work on.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

namespace ce::soc {

// Simulated time in nanoseconds since the SoC was reset.
using SimTime = std::uint64_t;
inline constexpr SimTime kNever = std::numeric_limits<SimTime>::max();

// A one-shot callback at a point of simulated time, owned by a block and
// registered with the Soc. `lazy` events (byte shifts, say) need no host
// wake-up of their own: they run, in time order, whenever time is advanced
// for another reason. An event that can raise an interrupt is never lazy.
//
// `waitedOut` events end a short operation that the thread starting it
// does nothing but wait for (an ADC conversion, whose driver sleeps on the
// interrupt right after the start). With the real-time clock, simulated
// time skips to such an event within the bus access that schedules it (see
// Soc), so the operation ends at its own simulated time without a host
// wake-up; a long one, a held clock or the manual clock leave it to the
// clock thread as usual.
//
// `sleeper` events end a device thread's Sleep (SimClock::sleepFor): the
// clock thread does not wake for them, the sleeping thread does itself.
struct EventTimer {
  SimTime deadline = kNever;
  bool lazy = false;
  bool waitedOut = false;
  bool sleeper = false;
  std::function<void()> fire;
};

class RegisterBlock {
 public:
  virtual ~RegisterBlock() = default;
  virtual const char* name() const = 0;
  // Size of the register window in bytes.
  virtual std::uint32_t size() const = 0;
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
  // Sets every register to its value after a hardware reset.
  virtual void reset() = 0;
};

}  // namespace ce::soc
