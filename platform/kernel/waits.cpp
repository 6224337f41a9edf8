// WaitForSingleObject, WaitForMultipleObjects, Sleep and CloseHandle.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/kernel/device_clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/thread_object.h"

namespace ce {

namespace {

inline constexpr DWORD kMaximumWaitObjects = 64;

std::shared_ptr<host::KernelObject> WaitableOf(HANDLE handle) {
  std::shared_ptr<host::KernelObject> object;
  if (handle == GetCurrentThread()) {
    object = host::CurrentThreadObject();
  } else {
    object = host::ObjectOf(handle);
  }
  if (!object || !object->Waitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

bool Pulsed(const host::Waiter& waiter, const host::KernelObject* object) {
  return std::find(waiter.pulsed.begin(), waiter.pulsed.end(), object) != waiter.pulsed.end();
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  host::ReleaseTheDevicesTime();  // a driver's thread gives the hardware's time back while it waits
  if (count == 0 || count > kMaximumWaitObjects || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // At most 64 objects: kept on the stack, so a wait allocates nothing.
  std::array<std::shared_ptr<host::KernelObject>, kMaximumWaitObjects> objects;
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = WaitableOf(handles[i]);
    if (!objects[i]) return WAIT_FAILED;
  }

  pthread_testcancel();
  const long long deadline = host::DeadlineNs(milliseconds);
  host::KernelLock lock;
  // Checks the objects; consumes and answers when the wait is satisfied.
  auto satisfied = [&](const host::Waiter* waiter, DWORD* result) {
    auto pulsed = [&](const host::KernelObject* object) {
      return waiter != nullptr && Pulsed(*waiter, object);
    };
    if (waitAll) {
      for (DWORD i = 0; i < count; ++i) {
        if (!objects[i]->IsSignalledLocked() && !pulsed(objects[i].get())) return false;
      }
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignalledLocked()) objects[i]->ConsumeLocked();
      }
      *result = WAIT_OBJECT_0;
      return true;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->IsSignalledLocked()) {
        objects[i]->ConsumeLocked();
        *result = WAIT_OBJECT_0 + i;
        return true;
      }
      if (pulsed(objects[i].get())) {
        *result = WAIT_OBJECT_0 + i;
        return true;
      }
    }
    return false;
  };
  DWORD result = WAIT_TIMEOUT;
  if (satisfied(nullptr, &result) || milliseconds == 0) return result;

  host::Waiter waiter;
  // Registrations are destroyed before the lock is released, also when a
  // TerminateThread unwinds this frame from the condition wait.
  std::array<std::optional<host::WaitRegistration>, kMaximumWaitObjects> registrations;
  for (DWORD i = 0; i < count; ++i) registrations[i].emplace(*objects[i], waiter);
  for (;;) {
    if (!host::WaitOnCondLocked(waiter, deadline)) return satisfied(&waiter, &result) ? result : WAIT_TIMEOUT;
    if (satisfied(&waiter, &result)) return result;
  }
}

// The common wait of one object, the same as WaitForMultipleObjects with
// one handle but without its arrays: an object that is already signalled
// is consumed and answered at once.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  host::ReleaseTheDevicesTime();  // a driver's thread gives the hardware's time back while it waits
  std::shared_ptr<host::KernelObject> object = WaitableOf(handle);
  if (!object) return WAIT_FAILED;

  pthread_testcancel();  // a satisfied wait still acts on a pending termination
  host::KernelLock lock;
  if (object->IsSignalledLocked()) {
    object->ConsumeLocked();
    return WAIT_OBJECT_0;
  }
  if (milliseconds == 0) return WAIT_TIMEOUT;

  const long long deadline = host::DeadlineNs(milliseconds);
  host::Waiter waiter;
  host::WaitRegistration registration(*object, waiter);
  for (;;) {
    const bool inTime = host::WaitOnCondLocked(waiter, deadline);
    if (object->IsSignalledLocked()) {
      object->ConsumeLocked();
      return WAIT_OBJECT_0;
    }
    if (Pulsed(waiter, object.get())) return WAIT_OBJECT_0;
    if (!inTime) return WAIT_TIMEOUT;
  }
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    pthread_testcancel();
    if (!host::SleepOnTheDevicesTime(0)) sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();  // a cancellation point
  }
  pthread_testcancel();
  if (host::SleepOnTheDevicesTime(std::int64_t(milliseconds) * 1000000)) return;
  // One relative clock_nanosleep (a cancellation point) for the host time
  // the device's milliseconds last; a signal handler that interrupts it
  // resumes the rest of the time.
  const std::int64_t ns = host::HostNsOfDeviceMs(milliseconds);
  timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == GetCurrentThread()) return TRUE;  // pseudo handle
  // Closing is no wait: a pending TerminateThread is not acted on here, so
  // that a destructor may close handles (an unwind out of it would end the
  // process).
  host::NoInterruptScope noInterrupt;
  auto object = host::UnregisterHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->Close();
}

}  // namespace ce
