// Last error, tick count, critical sections, interlocked operations.
#include <pthread.h>
#include <time.h>

#include "platform/kernel/device_clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_internal.h"

namespace ce {

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// The device's monotonic time (at its speed) in milliseconds.
long long MonotonicMs() { return host::DeviceMonotonicNs() / 1000000; }

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

DWORD GetTickCount() {
  // Counted from the first call (the platform's start), also when that call
  // comes from another static initialiser. A driver's thread counts the
  // simulated hardware's time (device_clock.h).
  static const long long start = MonotonicMs();
  std::int64_t simulated = 0;
  if (host::TheDevicesTime(&simulated)) return static_cast<DWORD>(simulated / 1000000);
  return static_cast<DWORD>(MonotonicMs() - start);
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  auto* mutex = new pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->impl = mutex;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  auto* mutex = static_cast<pthread_mutex_t*>(cs->impl);
  if (mutex == nullptr) return;
  pthread_mutex_destroy(mutex);
  delete mutex;
  cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutex_lock(static_cast<pthread_mutex_t*>(cs->impl));
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutex_unlock(static_cast<pthread_mutex_t*>(cs->impl));
}

LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

}  // namespace ce
