// WaitForSingleObject, WaitForMultipleObjects, Sleep and CloseHandle.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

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
  if (count == 0 || count > kMaximumWaitObjects || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<host::KernelObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = WaitableOf(handles[i]);
    if (!object) return WAIT_FAILED;
    objects.push_back(std::move(object));
  }

  pthread_testcancel();
  const long long deadline = host::DeadlineNs(milliseconds);
  host::KernelLock lock;
  // Checks the objects; consumes and answers when the wait is satisfied.
  auto satisfied = [&](const host::Waiter* waiter, DWORD* result) {
    auto pulsed = [&](const host::KernelObject* object) { return waiter != nullptr && Pulsed(*waiter, object); };
    if (waitAll) {
      bool all = std::all_of(objects.begin(), objects.end(),
                             [&](const auto& object) { return object->IsSignalledLocked() || pulsed(object.get()); });
      if (!all) return false;
      for (auto& object : objects) {
        if (object->IsSignalledLocked()) object->ConsumeLocked();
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
  std::vector<std::unique_ptr<host::WaitRegistration>> registrations;
  registrations.reserve(count);
  for (auto& object : objects) registrations.push_back(std::make_unique<host::WaitRegistration>(*object, waiter));
  for (;;) {
    if (!host::WaitOnCondLocked(waiter, deadline)) return satisfied(&waiter, &result) ? result : WAIT_TIMEOUT;
    if (satisfied(&waiter, &result)) return result;
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    pthread_testcancel();
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();  // a cancellation point
  }
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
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
