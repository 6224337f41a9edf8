// Simulated time of the SoC: the blocks' event timers, run in time order,
// and in ClockMode::RealTime the clock thread that lets simulated time follow
// host time × speed.
//
// Every *Locked call is made with the device lock held (the Soc's mutex,
// which the clock is given). While a hold is in force (a holding interrupt
// not yet acknowledged, a driver's register burst) simulated time stands
// still. A waited-out event scheduled by a bus access ends within that
// access (EventTimer::waitedOut). In ClockMode::Manual time moves only by
// step()/runFor().
//
// Simulated time keeps to host time × speed: the time a hold stood still is
// made up afterwards (up to kMaxLag behind; a longer lag is dropped), so the
// host's oversleeps and the drivers' service times are not lost for good.
// The thread that ends a hold runs the clock on itself, up to the host's
// time: when the next holding fire is already due (a fast speed), it comes
// in that thread at once, which then finds its event set, with no wake-up of
// the clock thread in between. The clock thread is woken only when a
// deadline comes before the one it sleeps for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/soc/register_block.h"
#include "platform/soc/soc_options.h"

namespace ce::soc {

class SimClock {
 public:
  // Simulated time behind the host's that a hold's end still makes up.
  static constexpr SimTime kMaxLag = 4'000'000;  // 4 ms

  // `holdsOverdue` is called (lock held) by the clock thread while a hold
  // is in force, at least every 20 ms, to drop holds that last too long.
  SimClock(std::mutex& deviceLock, const SocOptions& options, std::function<void()> holdsOverdue);
  ~SimClock();
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;

  // Starts the clock thread (RealTime); stop() ends it. Lock not held.
  void start();
  void stop();

  SimTime nowLocked() const { return now_; }
  // Brings simulated time up to the host's.
  void catchUpLocked() { advanceLocked(targetLocked()); }

  // Lock not held.
  void registerTimer(EventTimer& timer);
  void unregisterTimer(EventTimer& timer);
  void scheduleLocked(EventTimer& timer, SimTime when);
  void cancelLocked(EventTimer& timer) { timer.deadline = kNever; }

  // A driver's bus access (read32/write32): time is brought up to now
  // before it, and a waited-out event it scheduled is run after it.
  void beginAccessLocked();
  void endAccessLocked();

  // Holds: simulated time stands still while any is in force.
  bool heldLocked() const { return held_ != 0; }
  void holdLocked() { ++held_; }
  void releaseLocked();
  void clearHoldsLocked() { held_ = 0; }

  // A device thread's Sleep (lock not held): returns when simulated time has
  // reached now + `ns` (0: the next event of the hardware), holding time
  // there, so that what the thread then does happens at the end of its
  // sleep, however late the host wakes it. releaseThreadLocked ends that
  // hold (at the thread's next wait). The thread's own hold does not keep
  // a waited-out operation it starts from ending within its access.
  void sleepFor(SimTime ns);
  void releaseThreadLocked();
  // The calling thread holds time from now until its next wait
  // (releaseThreadLocked), as after a sleep.
  bool holdsForThreadLocked() const;
  void holdForThreadLocked();

  // Manual clock (lock not held): see Soc::step and Soc::runFor.
  SimTime step(SimTime ns);
  bool runFor(SimTime ns, std::chrono::milliseconds ackTimeout);

 private:
  SimTime targetLocked() const;
  void advanceLocked(SimTime target);
  void advanceEventsLocked(SimTime target);
  void finishInlineLocked();
  // Wakes the clock thread when a deadline comes before the one it sleeps for.
  void wakeForLocked(SimTime deadline);
  SimTime nextDeadlineLocked(bool* lazyPending) const;
  void run();

  std::mutex& lock_;
  const SocOptions options_;
  std::function<void()> holdsOverdue_;
  std::condition_variable changed_;
  SimTime now_ = 0;
  SimTime baseSim_ = 0;
  std::chrono::steady_clock::time_point baseHost_;
  unsigned held_ = 0;
  std::vector<EventTimer*> timers_;
  bool busAccess_ = false;        // a driver's read32/write32 is under way
  EventTimer* inline_ = nullptr;  // a waited-out event that access scheduled
  SimTime plannedWake_ = kNever;  // the deadline the clock thread sleeps for
  bool advancing_ = false;        // advanceLocked runs events
  SimTime pendingWake_ = kNever;  // the earliest deadline scheduled meanwhile
  unsigned sleepers_ = 0;         // threads in sleepFor
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ce::soc
