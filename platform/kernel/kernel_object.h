// The handle table and the base of every kernel object.
//
// Every handle the platform gives out (threads, events, processes, files,
// and the handles of other platform folders: "LPT1:", "RTT1:", "COM1:",
// sockets) names a KernelObject. CloseHandle, ReadFile, WriteFile and the
// wait calls dispatch to its virtual functions, so a platform folder adds a
// kind of handle by deriving from KernelObject and calling RegisterHandle.
//
// Waiting: all signalled states are guarded by one process-wide kernel
// lock (KernelLock). An object that becomes signalled sets its state while
// holding the lock and calls NotifyWaitersLocked(); the waits then re-check
// IsSignalledLocked() of the objects they wait for.
//
// Interruption: threads made by CreateThread run with deferred pthread
// cancellation. TerminateThread cancels the thread; the C library's
// blocking calls (read, recv, accept, poll, select, nanosleep, condition
// waits) are cancellation points and the thread's stack is unwound from
// there. Code that must not be unwound half-way (destructors that call
// close(), a file replaced in several steps) runs inside a
// NoInterruptScope.
#pragma once

#include <memory>
#include <vector>

#include "platform/base/ce_types.h"

namespace ce::host {

// The process-wide lock that guards every signalled state. Recursive use is
// not allowed; hold it only for short state changes.
class KernelLock {
 public:
  KernelLock();
  ~KernelLock();
  KernelLock(const KernelLock&) = delete;
  KernelLock& operator=(const KernelLock&) = delete;
};

struct Waiter;

class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // Called once when the handle that names this object is closed. The object
  // itself lives on while a wait or a call still holds it.
  virtual BOOL Close() { return TRUE; }

  // ReadFile / WriteFile. The default refuses with ERROR_INVALID_HANDLE.
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done);
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done);

  // Waits. An object that can be waited for returns true from Waitable();
  // IsSignalledLocked and ConsumeLocked are called with the KernelLock held.
  // ConsumeLocked is called when a wait is satisfied by this object (an
  // auto-reset event resets itself there).
  virtual bool Waitable() const { return false; }
  virtual bool IsSignalledLocked() const { return false; }
  virtual void ConsumeLocked() {}

  // Wakes every thread waiting for this object; call with the KernelLock held
  // after changing the signalled state.
  void NotifyWaitersLocked();
  // Wakes the waiters as if the object were signalled for an instant
  // (PulseEvent); `all` false wakes at most one of them.
  void PulseWaitersLocked(bool all);
  bool HasWaitersLocked() const { return !waiters_.empty(); }

 private:
  friend struct WaitRegistration;
  friend struct WaitContext;
  std::vector<Waiter*> waiters_;
};

// Adds an object to the handle table and returns its new handle (never
// nullptr, never INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// The object a handle names, or nullptr (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> ObjectOf(HANDLE handle);
void MarkInvalidHandle();  // sets ERROR_INVALID_HANDLE
// The object, when it is of kind T; else nullptr with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> ObjectAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(ObjectOf(handle));
  if (!object) MarkInvalidHandle();
  return object;
}

// True when the object is not signalled and some thread waits for it: the
// thread that serves it is idle. For host tools that must know a driver's
// thread has nothing left to do; no platform call of the device.
bool IsIdlyAwaited(HANDLE handle);

// Removes a handle from the table without calling Close (for a half-built
// object whose creation failed after RegisterHandle).
std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle);

// Blocks cancellation (TerminateThread) for its lifetime; a pending
// termination is acted on at the next platform wait after the scope ends.
class NoInterruptScope {
 public:
  NoInterruptScope();
  ~NoInterruptScope();
  NoInterruptScope(const NoInterruptScope&) = delete;
  NoInterruptScope& operator=(const NoInterruptScope&) = delete;

 private:
  int previous_;
};

// Waits until `ready()` is true (checked with the KernelLock held) or the
// time (host milliseconds) runs out; returns false on timeout. Interruptible like
// WaitForSingleObject. Wake it with NotifyWaitersLocked of `object`.
template <class F>
bool WaitLocked(KernelObject& object, DWORD milliseconds, F ready);

// --- implementation detail of WaitLocked ----------------------------------------
struct WaitContext {
  explicit WaitContext(KernelObject& object, DWORD milliseconds);
  ~WaitContext();
  bool Step();  // false when the time ran out
  KernelObject& object;
  DWORD milliseconds;
  std::unique_ptr<Waiter> waiter;
  long long deadlineNs;
};
template <class F>
bool WaitLocked(KernelObject& object, DWORD milliseconds, F ready) {
  if (ready()) return true;
  WaitContext context(object, milliseconds);
  while (!ready()) {
    if (!context.Step()) return ready();
  }
  return true;
}

}  // namespace ce::host
