// Simulated time of the SoC (see sim_clock.h).
//
// Decided: a hold that ends rebases simulated time on the host's time at its
// end, so that the time it stood still is not run through afterwards.
#include "platform/soc/sim_clock.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace ce::soc {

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
  if (timer.waitedOut && busAccess_ && options_.clock == ClockMode::RealTime && held_ == 0 &&
      double(timer.deadline - now_) / options_.speed <=
          double(std::chrono::nanoseconds(options_.inlineLimit).count())) {
    inline_ = &timer;  // the bus access that scheduled it waits it out (finishInlineLocked)
    return;
  }
  if (!timer.lazy) changed_.notify_all();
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
  bool othersFirst = held_ != 0;
  for (EventTimer* t : timers_) {
    if (t != timer && !t->lazy && t->deadline < due) othersFirst = true;
  }
  if (!othersFirst) advanceLocked(due);
  if (timer->deadline != kNever) changed_.notify_all();  // not reached: the clock thread takes it
}

void SimClock::releaseLocked() {
  if (held_ > 0 && --held_ == 0) {
    baseSim_ = now_;
    baseHost_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

SimTime SimClock::targetLocked() const {
  if (options_.clock == ClockMode::Manual || held_ != 0) return now_;
  auto elapsed =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - baseHost_).count();
  double target = double(baseSim_) + elapsed * options_.speed;
  return std::max<SimTime>(now_, SimTime(std::max(0.0, target)));
}

void SimClock::advanceLocked(SimTime target) {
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
  std::unique_lock lock(lock_);
  while (!stop_) {
    advanceLocked(targetLocked());
    auto host = std::chrono::steady_clock::now();
    if (held_ != 0) {
      holdsOverdue_();
      if (held_ != 0) changed_.wait_for(lock, std::chrono::milliseconds(20));
      continue;
    }
    SimTime next = kNever;
    bool lazyPending = false;
    for (EventTimer* t : timers_) {
      if (t->deadline == kNever) continue;
      if (t->lazy)
        lazyPending = true;
      else
        next = std::min(next, t->deadline);
    }
    auto wakeAt = host + std::chrono::milliseconds(lazyPending ? 2 : 200);
    if (next != kNever) {
      double hostNs = double(next - baseSim_) / options_.speed;
      auto at = baseHost_ + std::chrono::nanoseconds(static_cast<long long>(hostNs));
      if (at < wakeAt) wakeAt = at;
    }
    changed_.wait_until(lock, wakeAt);
  }
}

}  // namespace ce::soc
