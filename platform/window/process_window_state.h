// The window state of one process: its classes, its windows, the message
// queue of each thread that uses windows, its timers, and its connection to
// the device's broker.
//
// One mutex guards all of it; it is never held while a window procedure,
// a timer routine or a wait runs. A thread waits only on its queue's kernel
// event, so that TerminateThread can end a thread waiting anywhere here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kernel/device_clock.h"
#include "platform/window/broker_wire.h"
#include "platform/window/window.h"

namespace ce::window {

// Due times of timers and message timeouts are device time (device_clock.h).
using Clock = host::DeviceSteadyClock;

struct ThreadQueue;

// A message sent by another thread of this process, waiting for its result.
struct LocalSend {
  bool done = false;
  bool abandoned = false;  // the sender stopped waiting
  LRESULT result = 0;
  std::shared_ptr<ThreadQueue> sender;
};

// A message sent to one of the thread's windows, to be handled in its loop.
struct IncomingSend {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::uint32_t remoteToken = 0;     // sent by another process (0: no answer wanted)
  std::shared_ptr<LocalSend> local;  // sent by another thread of this process
};

// Posted messages a thread may have waiting, as on the device; more are
// refused (ERROR_NOT_ENOUGH_QUOTA) so that a thread that stops pumping
// cannot make its process grow without end.
inline constexpr std::size_t kMaxPosted = 10000;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

struct ThreadQueue {
  ThreadQueue();
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  DWORD threadId = 0;
  HANDLE wake = nullptr;  // auto-reset kernel event: something arrived
  std::deque<MSG> posted;
  std::deque<IncomingSend> sent;
  bool quit = false;
  int quitCode = 0;
  int handlingSend = 0;  // depth of messages from other threads being handled
  // Answers of the broker to this thread's requests, by request number.
  std::map<std::uint32_t, std::vector<std::uint8_t>> answers;
  bool ended = false;
  bool overflowReported = false;
};

struct ClassInfo {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HBRUSH background = nullptr;
  HINSTANCE instance = nullptr;
};

struct LocalWindow {
  HWND handle = nullptr;
  HWND parent = nullptr;
  std::shared_ptr<ClassInfo> windowClass;
  std::shared_ptr<ThreadQueue> owner;
  std::u16string title;
  bool visible = false;
  bool needsPaint = false;
  bool needsErase = false;
  bool destroying = false;
  RECT rect{};
};

struct Timer {
  HWND window = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  ThreadQueue* owner = nullptr;
  Clock::time_point due{};
};

// The broker's answer to a request; status NoBroker when the connection is
// gone or the wait timed out.
struct Answer {
  enum class Outcome { Ok, NoBroker, TimedOut };
  Outcome outcome = Outcome::NoBroker;
  std::vector<std::uint8_t> frame;
};

class WindowSystem {
 public:
  static WindowSystem& Get();

  // The calling thread's queue, made on first use.
  std::shared_ptr<ThreadQueue> CurrentQueue();

  // Sends a request and waits for its answer. While waiting, messages sent to
  // the thread's windows are handled when `handleSends` is set.
  Answer Request(const wire::Writer& frame, DWORD timeoutMs = INFINITE, bool handleSends = false);
  // Sends a frame that has no answer.
  bool Notify(const wire::Writer& frame);
  std::uint32_t NextRequest();

  // Handles one message sent to the thread's windows; returns false when
  // none is queued. Takes the lock itself.
  bool HandleOneSend(const std::shared_ptr<ThreadQueue>& queue);
  // Calls the window procedure of a window of this process (0 if none).
  LRESULT CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Waits for the queue's event at most `timeoutMs`.
  void Wait(ThreadQueue& queue, DWORD timeoutMs);
  void Wake(ThreadQueue& queue);

  // Called from a thread's end: its windows and timers go away, messages
  // waiting on it are answered with 0.
  void ThreadEnded(const std::shared_ptr<ThreadQueue>& queue);

  std::mutex mu;
  std::unordered_map<std::u16string, std::shared_ptr<ClassInfo>> classes;  // by folded name
  ATOM nextAtom = 0xC000;
  std::unordered_map<std::uintptr_t, std::shared_ptr<LocalWindow>> windows;
  std::map<DWORD, std::weak_ptr<ThreadQueue>> queuesByThread;
  std::map<std::pair<std::uintptr_t, UINT_PTR>, Timer> timers;
  UINT_PTR nextTimerId = 1;
  int cursorCount = 0;
  POINT cursor{};

  // Windows being created, by request number: the broker's answer puts
  // them into `windows` at once, before any message to them can arrive.
  std::map<std::uint32_t, std::shared_ptr<LocalWindow>> pendingCreates;

  LocalWindow* FindLocal(HWND window);  // caller holds mu

 private:
  WindowSystem() = default;
  bool EnsureConnected();
  void ReaderLoop(int fd);
  void OnFrame(const std::vector<std::uint8_t>& frame);
  void OnDisconnected();

  std::mutex connectMutex;
  std::mutex sendMutex;
  std::atomic<int> fd_{-1};
  bool broken_ = false;
  std::uint32_t nextRequest_ = 1;
  std::map<std::uint32_t, std::weak_ptr<ThreadQueue>> pending_;  // guarded by mu
};

std::u16string FoldName(const std::u16string& name);
inline HWND ToHwnd(std::uint32_t handle) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}
inline std::uint32_t FromHwnd(HWND window) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
}
inline std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
// True when the handle cannot be a window of the device (0, or above 32 bits).
bool BadHandle(HWND window);

// Reads the status word at the head of an answer.
wire::Status StatusOf(wire::Reader& in);

}  // namespace ce::window
