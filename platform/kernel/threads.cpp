// Threads: CreateThread, exit codes, TerminateThread, priorities.
//
// Threads are pthreads with deferred cancellation. TerminateThread cancels
// the thread, which is unwound at its next cancellation point (every
// platform wait, Sleep, and the C library's blocking calls), and waits a
// bounded time for the unwinding to finish.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/thread_object.h"

namespace ce {

namespace {

// How long TerminateThread waits for the target to unwind.
inline constexpr DWORD kTerminateGraceMs = 3000;
// Device priorities below this one are the real-time band.
inline constexpr int kFirstNormalPriority = 248;

std::atomic<DWORD> g_nextThreadId{0x1000};
thread_local std::shared_ptr<host::ThreadObject> t_self;
thread_local bool t_created = false;  // a thread made by CreateThread

DWORD NewThreadId() { return g_nextThreadId.fetch_add(4); }

// Marks the thread finished when its routine returns or its stack is
// unwound by TerminateThread / ExitThread.
struct FinishGuard {
  explicit FinishGuard(host::ThreadObject& thread) : thread(thread) {}
  ~FinishGuard() {
    host::ReleaseTheDevicesTime();
    host::KernelLock lock;
    if (thread.exitRequested) {
      thread.exitCode = thread.requestedExitCode;
    } else if (returned) {
      thread.exitCode = code;
    } else {
      thread.exitCode = 0;
    }
    thread.finished = true;
    thread.NotifyWaitersLocked();
    // Nobody cancels a finished thread, so it may now release itself.
    pthread_detach(pthread_self());
  }
  host::ThreadObject& thread;
  bool returned = false;
  DWORD code = 0;
};

void* ThreadMain(void* argument) {
  auto* holder = static_cast<std::shared_ptr<host::ThreadObject>*>(argument);
  std::shared_ptr<host::ThreadObject> self = std::move(*holder);
  delete holder;
  t_self = self;
  t_created = true;
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);

  FinishGuard guard(*self);
  {
    host::KernelLock lock;
    host::WaitLocked(*self, INFINITE, [&] { return self->suspendCount == 0; });
  }
  // Only standard exceptions are caught: a catch-all would also catch the
  // unwinding of TerminateThread and ExitThread, which must go on.
  try {
    guard.code = self->start(self->parameter);
    guard.returned = true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ploven: thread %u ended by an exception: %s\n", self->id, error.what());
    guard.code = ERROR_INVALID_FUNCTION;
    guard.returned = true;
  }
  return nullptr;
}

std::shared_ptr<host::ThreadObject> ThreadOf(HANDLE handle) {
  if (handle == GetCurrentThread()) return host::CurrentThreadObject();
  return host::ObjectAs<host::ThreadObject>(handle);
}

bool RealTimePolicyAllowed() {
  static const bool allowed = [] {
    const char* value = std::getenv("PLOVEN_REALTIME_PRIORITY");
    return value != nullptr && value[0] == '1';
  }();
  return allowed;
}

void ApplyHostPriority(host::ThreadObject& thread) {
  if (!RealTimePolicyAllowed()) return;
  sched_param param{};
  if (thread.priority < kFirstNormalPriority) {
    // Device 0 (highest) … 247 onto the host's FIFO priorities 1 … 50.
    param.sched_priority = 50 - thread.priority * 49 / (kFirstNormalPriority - 1);
    if (pthread_setschedparam(thread.thread, SCHED_FIFO, &param) == 0) return;
  }
  param.sched_priority = 0;
  pthread_setschedparam(thread.thread, SCHED_OTHER, &param);
}

}  // namespace

namespace host {

bool IsCreatedThread() { return t_created; }

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  if (!t_self) {
    auto adopted = std::make_shared<ThreadObject>();
    adopted->thread = pthread_self();
    adopted->id = NewThreadId();
    adopted->adopted = true;
    t_self = adopted;
  }
  return t_self;
}

}  // namespace host

HANDLE CreateThread(SECURITY_ATTRIBUTES*, DWORD, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<host::ThreadObject>();
  thread->start = start;
  thread->parameter = parameter;
  thread->id = NewThreadId();
  thread->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE handle = host::RegisterHandle(thread);

  auto* holder = new std::shared_ptr<host::ThreadObject>(thread);
  int rc;
  {
    // The thread reads its pthread_t from the object; publish it under the lock.
    host::KernelLock lock;
    rc = pthread_create(&thread->thread, nullptr, ThreadMain, holder);
  }
  if (rc != 0) {
    delete holder;
    host::UnregisterHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = thread->id;
  return handle;
}

DWORD ResumeThread(HANDLE handle) {
  auto thread = ThreadOf(handle);
  if (!thread) return 0xFFFFFFFF;
  host::KernelLock lock;
  DWORD previous = thread->suspendCount;
  if (previous > 0 && --thread->suspendCount == 0) thread->NotifyWaitersLocked();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto thread = ThreadOf(handle);
  if (!thread) return FALSE;
  host::KernelLock lock;
  *exitCode = thread->finished ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateThread(HANDLE handle, DWORD exitCode) {
  auto thread = ThreadOf(handle);
  if (!thread) return FALSE;
  if (thread == host::CurrentThreadObject()) ExitThread(exitCode);
  if (thread->adopted) {
    // Threads the platform did not start have no cancellation set up.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  host::KernelLock lock;
  if (thread->finished) return TRUE;
  if (!thread->exitRequested) {
    thread->exitRequested = true;
    thread->requestedExitCode = exitCode;
    // A suspended thread is released so that it can be unwound.
    thread->suspendCount = 0;
    thread->NotifyWaitersLocked();
    // The thread cannot finish (and detach) while the lock is held.
    pthread_cancel(thread->thread);
  }
  if (host::WaitLocked(*thread, kTerminateGraceMs, [&] { return thread->finished; })) return TRUE;
  SetLastError(ERROR_TIMEOUT);
  return FALSE;
}

void ExitThread(DWORD exitCode) {
  auto self = host::CurrentThreadObject();
  {
    host::KernelLock lock;
    if (!self->exitRequested) {
      self->exitRequested = true;
      self->requestedExitCode = exitCode;
    }
  }
  pthread_exit(nullptr);
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2)); }

DWORD GetCurrentThreadId() { return host::CurrentThreadObject()->id; }

BOOL CeSetThreadPriority(HANDLE handle, int priority) {
  if (priority < 0 || priority > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto thread = ThreadOf(handle);
  if (!thread) return FALSE;
  host::KernelLock lock;
  if (thread->finished) return TRUE;
  thread->priority = priority;
  ApplyHostPriority(*thread);
  return TRUE;
}

int CeGetThreadPriority(HANDLE handle) {
  auto thread = ThreadOf(handle);
  if (!thread) return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
  host::KernelLock lock;
  return thread->priority;
}

BOOL CeSetThreadQuantum(HANDLE handle, DWORD milliseconds) {
  auto thread = ThreadOf(handle);
  if (!thread) return FALSE;
  host::KernelLock lock;
  thread->quantum = milliseconds;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  // Relative priorities -15 … 15 (higher is more urgent) onto the device's
  // normal band 248 … 255, 0 being the device's 251.
  int device = 251 - priority;
  if (device < kFirstNormalPriority) device = kFirstNormalPriority;
  if (device > 255) device = 255;
  return CeSetThreadPriority(handle, device);
}

}  // namespace ce
