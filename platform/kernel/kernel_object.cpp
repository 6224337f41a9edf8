// Handle table, kernel lock and the wait machinery shared by every object.
#include "platform/kernel/kernel_object.h"

#include "platform/kernel/device_clock.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_internal.h"

namespace ce::host {

namespace {

// Static initialisation makes the lock usable from any static constructor. WaitOnCondLocked hands
// this same mutex to the condition waits, which release it while a thread sleeps and retake it
// before returning.
pthread_mutex_t g_kernelMutex = PTHREAD_MUTEX_INITIALIZER;

struct HandleTable {
  // Lookups (every wait, SetEvent, ReadFile…) share the lock; only
  // RegisterHandle and UnregisterHandle take it alone.
  std::shared_mutex mutex;
  // The table shares ownership, and one object may stand under several values: a process is
  // registered once for hProcess and again for hThread, so removing one entry leaves the other
  // working.
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handles count up in steps of 4 from a value no pointer of the process
  // takes by accident, and are not reused soon.
  std::uintptr_t next = 0x10000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors
  return *table;
}

}  // namespace

KernelLock::KernelLock() { pthread_mutex_lock(&g_kernelMutex); }
KernelLock::~KernelLock() { pthread_mutex_unlock(&g_kernelMutex); }

pthread_mutex_t* KernelMutex() { return &g_kernelMutex; }

Waiter::Waiter() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Deadlines come from MonotonicNs, so the condition must measure on the same clock. On the
  // default realtime clock they would be compared with the wall time.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
}
Waiter::~Waiter() { pthread_cond_destroy(&cond); }

WaitRegistration::WaitRegistration(KernelObject& object, Waiter& waiter) : object_(object), waiter_(waiter) {
  // The list keeps a bare pointer, so the waiter must outlive its registration.
  object_.waiters_.push_back(&waiter_);
}
WaitRegistration::~WaitRegistration() {
  auto& list = object_.waiters_;
  list.erase(std::remove(list.begin(), list.end(), &waiter_), list.end());
}

void KernelObject::NotifyWaitersLocked() {
  // One signal per waiter is enough because each has its own condition. It carries no result: the
  // woken thread has to look at the object's state again.
  for (Waiter* waiter : waiters_) pthread_cond_signal(&waiter->cond);
}

void KernelObject::PulseWaitersLocked(bool all) {
  for (Waiter* waiter : waiters_) {
    // A pulse leaves no signalled state behind, so the object is noted in the waiter for the
    // thread to find on waking. New waiters are appended, so with `all` false the longest
    // registered one is chosen.
    waiter->pulsed.push_back(this);
    pthread_cond_signal(&waiter->cond);
    if (!all) break;
  }
}

BOOL KernelObject::Read(void*, DWORD, DWORD* done) {
  if (done) *done = 0;
  ce::SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL KernelObject::Write(const void*, DWORD, DWORD* done) {
  if (done) *done = 0;
  ce::SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

bool IsIdlyAwaited(HANDLE handle) {
  std::shared_ptr<KernelObject> object = ObjectOf(handle);
  if (!object || !object->Waitable()) return false;
  // Taken after the lookup, so the table lock and the kernel lock are not nested here. The shared
  // pointer keeps the object alive if its handle is closed in between.
  KernelLock lock;
  return !object->IsSignalledLocked() && object->HasWaitersLocked();
}

std::shared_ptr<KernelObject> ObjectOf(HANDLE handle) {
  HandleTable& table = Table();
  {
    std::shared_lock lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != table.objects.end()) return it->second;
  }
  MarkInvalidHandle();
  return nullptr;
}

std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  // Moved out before the erase, so that if this was the last reference the object is destroyed by
  // the caller, after the table lock is released.
  std::shared_ptr<KernelObject> object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

void MarkInvalidHandle() { ce::SetLastError(ERROR_INVALID_HANDLE); }

// The earlier state is saved and put back, so an inner scope that ends leaves cancellation
// disabled for the outer one.
NoInterruptScope::NoInterruptScope() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
NoInterruptScope::~NoInterruptScope() {
  int ignored;
  pthread_setcancelstate(previous_, &ignored);
}

long long MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long DeadlineNs(DWORD milliseconds) {
  if (milliseconds == INFINITE) return -1;
  return MonotonicNs() + HostNsOfDeviceMs(milliseconds);  // the device's time runs at its speed
}

// True means "check again", not "signalled": a spurious wakeup also returns true, so callers must
// loop. A deadline of 2500000000 ns becomes 2 s and 500000000 ns.
bool WaitOnCondLocked(Waiter& waiter, long long deadlineNs) {
  if (deadlineNs < 0) {
    pthread_cond_wait(&waiter.cond, &g_kernelMutex);
    return true;
  }
  if (MonotonicNs() >= deadlineNs) return false;
  timespec until{static_cast<time_t>(deadlineNs / 1000000000LL),
                 static_cast<long>(deadlineNs % 1000000000LL)};
  int rc = pthread_cond_timedwait(&waiter.cond, &g_kernelMutex, &until);
  // A reported timeout counts only once our own clock agrees; otherwise the caller goes round
  // again.
  return rc != ETIMEDOUT || MonotonicNs() < deadlineNs;
}

WaitContext::WaitContext(KernelObject& object, DWORD milliseconds)
    : object(object),
      milliseconds(milliseconds),
      waiter(std::make_unique<Waiter>()),
      // The platform's own waits (a terminated thread's unwinding) are host time.
      deadlineNs(
          milliseconds == INFINITE ? -1 : MonotonicNs() + static_cast<long long>(milliseconds) * 1000000LL) {
  object.waiters_.push_back(waiter.get());
}

WaitContext::~WaitContext() {
  // Also runs when the thread is cancelled in Step: the condition wait retakes the mutex before
  // unwinding, so the list is still edited under the lock.
  auto& list = object.waiters_;
  list.erase(std::remove(list.begin(), list.end(), waiter.get()), list.end());
}

bool WaitContext::Step() {
  // Zero means poll: no sleep, and WaitLocked tests its condition one last time.
  if (milliseconds == 0) return false;
  return WaitOnCondLocked(*waiter, deadlineNs);
}

}  // namespace ce::host
