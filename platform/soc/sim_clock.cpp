// Simulated time of the SoC (see sim_clock.h).
//
// Decided: a hold's end makes up the time it stood still (at most kMaxLag),
// instead of starting simulated time afresh from the host's time then: at
// speed 1 a rebase lost each step's oversleep and service time for good,
// and the motor ran 10 % slow.
#include "platform/soc/sim_clock.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace ce::soc {
namespace {

thread_local SimClock* t_holdingClock =
    nullptr;  // the clock this thread holds (holdForThreadLocked, sleepFor)

}  // namespace

SimClock::SimClock(std::mutex& deviceLock, const SocOptions& options, std::function<void()> holdsOverdue)
    : lock_(deviceLock),
      options_(options),
      holdsOverdue_(std::move(holdsOverdue)),
      baseHost_(std::chrono::steady_clock::now()) {}

SimClock::~SimClock() { stop(); }

void SimClock::start() {
  if (options_.clock != ClockMode::RealTime || thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "soc-clock");  // for per-thread measurements
}

void SimClock::stop() {
  {
    std::lock_guard lock(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SimClock::registerTimer(EventTimer& timer) {
  std::lock_guard lock(lock_);
  timers_.push_back(&timer);
}

void SimClock::unregisterTimer(EventTimer& timer) {
  std::lock_guard lock(lock_);
  std::erase(timers_, &timer);
}

void SimClock::scheduleLocked(EventTimer& timer, SimTime when) {
  timer.deadline = std::max(when, now_);
  if (timer.waitedOut && busAccess_ && options_.clock == ClockMode::RealTime &&
      held_ == (t_holdingClock == this ? 1u : 0u) &&
      double(timer.deadline - now_) / options_.speed <=
          double(std::chrono::nanoseconds(options_.inlineLimit).count())) {
    inline_ = &timer;  // the bus access that scheduled it waits it out (finishInlineLocked)
    return;
  }
  if (!timer.lazy && !timer.sleeper) wakeForLocked(timer.deadline);
}

void SimClock::wakeForLocked(SimTime deadline) {
  // Within an advance, only its end decides (advanceLocked): an advance
  // that ends in a hold (the next motor step fired) wakes nobody.
  if (advancing_) {
    pendingWake_ = std::min(pendingWake_, deadline);
    return;
  }
  // While a hold is in force the clock thread has nothing to do before its
  // end (releaseLocked looks again).
  if (held_ == 0 && deadline < plannedWake_) {
    plannedWake_ = deadline;
    changed_.notify_all();
  }
}

SimTime SimClock::nextDeadlineLocked(bool* lazyPending) const {
  SimTime next = kNever;
  for (EventTimer* t : timers_) {
    if (t->deadline == kNever || t->sleeper) continue;
    if (t->lazy)
      *lazyPending = true;
    else
      next = std::min(next, t->deadline);
  }
  return next;
}

void SimClock::beginAccessLocked() {
  advanceLocked(targetLocked());
  busAccess_ = true;
}

void SimClock::endAccessLocked() {
  busAccess_ = false;
  if (inline_) finishInlineLocked();
}

void SimClock::finishInlineLocked() {
  EventTimer* timer = std::exchange(inline_, nullptr);
  const SimTime due = timer->deadline;
  if (due == kNever) return;
  // The thread that started the operation does nothing but wait for its
  // interrupt, so simulated time may skip to its end at once: every event
  // up to it still runs in order at its own simulated time, and time then
  // stands still until the host's time has caught up (targetLocked). Only
  // when nothing else would wake the clock thread before it, so that no
  // other interrupt comes early in host time.
  const unsigned own = t_holdingClock == this ? 1 : 0;  // the starting thread's own hold
  bool othersFirst = held_ > own;
  for (EventTimer* t : timers_) {
    if (t != timer && !t->lazy && !t->sleeper && t->deadline < due) othersFirst = true;
  }
  if (!othersFirst) {
    held_ -= own;
    advanceLocked(due);
    held_ += own;
  }
  if (timer->deadline != kNever) wakeForLocked(timer->deadline);  // not reached: the clock thread takes it
}

void SimClock::releaseLocked() {
  if (held_ == 0 || --held_ != 0) return;
  if (options_.clock == ClockMode::Manual) {
    changed_.notify_all();  // runFor waits for the release
    return;
  }
  // Make up the time the hold stood still, up to kMaxLag.
  const auto host = std::chrono::steady_clock::now();
  const SimTime target = targetLocked();
  if (target - now_ > kMaxLag) {
    baseSim_ = now_ + kMaxLag;
    baseHost_ = host;
  }
  advanceLocked(targetLocked());
  if (held_ != 0) return;  // the next holding fire came in this thread
  bool lazyPending = false;
  SimTime next = nextDeadlineLocked(&lazyPending);
  if (lazyPending) next = std::min(next, now_);  // lazy events want the clock thread's 2 ms look
  if (next != kNever) {
    plannedWake_ = kNever;  // the clock thread slept for the hold's end
    wakeForLocked(next);
  }
}

SimTime SimClock::targetLocked() const {
  if (options_.clock == ClockMode::Manual || held_ != 0) return now_;
  auto elapsed =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - baseHost_).count();
  double target = double(baseSim_) + elapsed * options_.speed;
  return std::max<SimTime>(now_, SimTime(std::max(0.0, target)));
}

void SimClock::advanceLocked(SimTime target) {
  if (advancing_) {  // an event's work that advances again: the outer loop goes on
    advanceEventsLocked(target);
    return;
  }
  advancing_ = true;
  advanceEventsLocked(target);
  advancing_ = false;
  const SimTime wake = std::exchange(pendingWake_, kNever);
  if (wake != kNever) wakeForLocked(wake);
}

void SimClock::advanceEventsLocked(SimTime target) {
  while (held_ == 0) {
    EventTimer* next = nullptr;
    for (EventTimer* t : timers_) {
      if (t->deadline <= target && (!next || t->deadline < next->deadline)) next = t;
    }
    if (!next) break;
    now_ = next->deadline;
    next->deadline = kNever;
    next->fire();
  }
  if (held_ == 0 && target > now_) now_ = target;
}

void SimClock::releaseThreadLocked() {
  if (t_holdingClock != this) return;
  t_holdingClock = nullptr;
  releaseLocked();
}

bool SimClock::holdsForThreadLocked() const { return t_holdingClock == this; }

void SimClock::holdForThreadLocked() {
  if (t_holdingClock == this) return;
  ++held_;
  t_holdingClock = this;
}

void SimClock::sleepFor(SimTime ns) {
  std::unique_lock lock(lock_);
  // A thread that holds time (its last sleep) sleeps from where it stands;
  // its hold ends only once its wake-up is set, so that time cannot run past
  // what the thread is about to look at.
  const bool holding = t_holdingClock == this;
  if (!holding) advanceLocked(targetLocked());
  if (ns == 0) {
    // Sleep(0) gives the CPU away: the hardware runs on to its next event
    // (a switch that changes, a conversion that ends), which the thread then
    // sees, however long the host keeps it waiting.
    bool lazyPending = false;
    const SimTime next = nextDeadlineLocked(&lazyPending);
    if (next == kNever) {
      if (holding) releaseThreadLocked();
      lock.unlock();
      std::this_thread::yield();
      return;
    }
    ns = next > now_ ? next - now_ : 0;
  }
  bool due = false;
  std::condition_variable woken;  // this sleeper's own: no other thread is woken with it
  EventTimer wake;
  wake.sleeper = true;
  wake.fire = [&] {
    due = true;
    ++held_;  // until this thread's next wait (releaseThreadLocked)
    woken.notify_one();
  };
  timers_.push_back(&wake);
  ++sleepers_;
  // Leaves the clock as it found it also when the thread is ended by force
  // in the wait (the unwinding holds the lock again).
  struct Leave {
    SimClock& clock;
    EventTimer& wake;
    bool& due;
    ~Leave() {
      std::erase(clock.timers_, &wake);
      --clock.sleepers_;
      // The hold stays with the thread; an unwinding (the thread ended by
      // force in the wait) gives it back.
      if (due && std::uncaught_exceptions() > 0)
        clock.releaseLocked();
      else if (due)
        t_holdingClock = &clock;
    }
  } leave{*this, wake, due};
  scheduleLocked(wake, now_ + ns);
  if (holding) releaseThreadLocked();
  while (!due) {
    if (held_ == 0 && targetLocked() >= wake.deadline) {
      advanceLocked(wake.deadline);  // this thread brings time to its own wake-up
      continue;
    }
    // The host time at which simulated time reaches the wake-up, if nothing
    // holds it; another thread that brings time there (a hold's end runs it
    // on) wakes it sooner.
    const double hostNs = double(wake.deadline - baseSim_) / options_.speed;
    auto at = baseHost_ + std::chrono::nanoseconds(static_cast<long long>(hostNs));
    if (held_ != 0) at = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    woken.wait_until(lock, at);
  }
}

SimTime SimClock::step(SimTime ns) {
  std::lock_guard lock(lock_);
  advanceLocked(now_ + ns);
  return now_;
}

bool SimClock::runFor(SimTime ns, std::chrono::milliseconds ackTimeout) {
  std::unique_lock lock(lock_);
  SimTime end = now_ + ns;
  while (now_ < end || held_ != 0) {
    advanceLocked(end);
    if (held_ != 0 && !changed_.wait_for(lock, ackTimeout, [this] { return held_ == 0; })) return false;
  }
  return true;
}

void SimClock::run() {
  prctl(PR_SET_TIMERSLACK, 1000UL);  // wake at the deadline, not up to 50 us later
  std::unique_lock lock(lock_);
  while (!stop_) {
    advanceLocked(targetLocked());
    auto host = std::chrono::steady_clock::now();
    if (held_ != 0) {
      holdsOverdue_();
      if (held_ != 0) {
        plannedWake_ = kNever;
        changed_.wait_for(lock, std::chrono::milliseconds(20));
      }
      continue;
    }
    bool lazyPending = false;
    const SimTime next = nextDeadlineLocked(&lazyPending);
    auto wakeAt = host + std::chrono::milliseconds(lazyPending ? 2 : 200);
    // The simulated time it wakes at: only a deadline before it needs a wake-up.
    plannedWake_ = SimTime(std::max(
        0.0, double(baseSim_) +
                 std::chrono::duration<double, std::nano>(wakeAt - baseHost_).count() * options_.speed));
    if (next != kNever) {
      double hostNs = double(next - baseSim_) / options_.speed;
      auto at = baseHost_ + std::chrono::nanoseconds(static_cast<long long>(hostNs));
      if (at < wakeAt) {
        wakeAt = at;
        plannedWake_ = next;
      }
    }
    changed_.wait_until(lock, wakeAt);
  }
}

}  // namespace ce::soc
