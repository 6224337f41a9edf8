// The kernel object behind a thread handle.
#pragma once

#include <pthread.h>

#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce::host {

class ThreadObject : public KernelObject {
 public:
  bool Waitable() const override { return true; }
  bool IsSignalledLocked() const override { return finished; }

  // All fields below are guarded by the KernelLock once the thread runs.
  pthread_t thread{};
  DWORD id = 0;
  bool adopted = false;   // a thread not made by CreateThread (main thread, std::thread)
  bool finished = false;  // set when the routine has returned or was unwound
  bool exitRequested = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD requestedExitCode = 0;
  DWORD suspendCount = 0;
  int priority = 251;  // the device's normal priority
  DWORD quantum = 100;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
};

// The object of the calling thread (adopted on first use for threads not made
// by CreateThread). Never nullptr.
std::shared_ptr<ThreadObject> CurrentThreadObject();

}  // namespace ce::host
