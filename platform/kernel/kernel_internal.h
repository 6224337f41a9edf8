// Pieces of the kernel shared between its own source files.
#pragma once

#include <pthread.h>

#include <vector>

#include "platform/kernel/kernel_object.h"

namespace ce::host {

// One waiting thread. Registered with every object it waits for.
struct Waiter {
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  pthread_cond_t cond;
  std::vector<KernelObject*> pulsed;  // objects pulsed while this waiter waited
};

// Registers a waiter with an object for its lifetime (KernelLock held).
struct WaitRegistration {
  WaitRegistration(KernelObject& object, Waiter& waiter);
  ~WaitRegistration();
  WaitRegistration(const WaitRegistration&) = delete;
  WaitRegistration& operator=(const WaitRegistration&) = delete;

 private:
  KernelObject& object_;
  Waiter& waiter_;
};

pthread_mutex_t* KernelMutex();
long long MonotonicNs();
// Deadline on the monotonic clock, -1 for INFINITE.
long long DeadlineNs(DWORD milliseconds);
// True on a thread made by CreateThread (not a program's main thread or a host thread).
bool IsCreatedThread();
// Sleep of a thread that sleeps on the simulated SoC's time (SetDeviceSleeper);
// false when this one does not.
bool SleepOnTheDevicesTime(std::int64_t ns);
// Ends the hold of the hardware's time that the calling thread's last sleep
// left (at a wait, and at the thread's end); nothing when it holds none.
void ReleaseTheDevicesTime();
// The simulated SoC's time for such a thread; false when it does not keep it.
bool TheDevicesTime(std::int64_t* ns);
// One wait on the waiter's condition (KernelLock held). Returns false once
// the deadline has passed. A cancellation point.
bool WaitOnCondLocked(Waiter& waiter, long long deadlineNs);

}  // namespace ce::host
