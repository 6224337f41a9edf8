// The message loop and the delivery of posted and sent messages, within a
// process (straight into the owning thread's queue) and across processes
// (through the broker).
#include <algorithm>

#include "platform/kernel/kernel.h"
#include "platform/window/process_window_state.h"
#include "platform/window/window.h"

namespace ce {

using window::Answer;
using window::Clock;
using window::FromHwnd;
using window::IncomingSend;
using window::LocalSend;
using window::LocalWindow;
using window::ThreadQueue;
using window::Timer;
using window::ToHwnd;
using window::WindowSystem;
using wire::Kind;
using wire::Reader;
using wire::Status;
using wire::Writer;

namespace {

// Queues a posted message; false (last error set) when the queue is full.
// Caller holds the lock.
bool Enqueue(ThreadQueue& q, const MSG& msg) {
  if (q.posted.size() >= window::kMaxPosted) {
    SetLastError(window::ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  q.posted.push_back(msg);
  WindowSystem::Get().Wake(q);
  return true;
}

// As a filter this value selects messages that have no window, such as those from
// PostThreadMessageW.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// Whether `window` is `filter` or one of its children; caller holds the lock.
bool IsSelfOrChild(HWND filter, HWND window) {
  auto& sys = WindowSystem::Get();
  // Climbs from the window through its parents. The limit of 64 steps ends the climb should the
  // parents form a ring, and a parent this process does not hold ends it too.
  for (int depth = 0; window && depth < 64; ++depth) {
    if (window == filter) return true;
    LocalWindow* w = sys.FindLocal(window);
    window = w ? w->parent : nullptr;
  }
  return false;
}

// Caller holds the lock.
bool Matches(const MSG& m, HWND filter, UINT low, UINT high) {
  if (filter == kThreadMessagesOnly) {
    if (m.hwnd) return false;
  } else if (filter && !IsSelfOrChild(filter, m.hwnd)) {
    return false;
  }
  // Two zeros mean no range at all; 0 to 5 is a real range.
  if (low == 0 && high == 0) return true;
  return m.message >= low && m.message <= high;
}

DWORD MsUntil(Clock::time_point when) {
  auto now = Clock::now();
  if (when <= now) return 0;
  // Rounded up, so that the waiter does not wake just before the time and find nothing due: 15.3
  // ms left gives 16.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count()) + 1;
}

// Quit is apart from Message because GetMessageW returns FALSE for it, while PeekMessageW counts
// both as found.
enum class Next { Message, Quit, None };

// Takes the next message of the calling thread, in the device's order:
// messages sent by others are handled first, then posted messages, the quit
// request, paint requests and due timers.
Next NextMessage(MSG* out, HWND filter, UINT low, UINT high, bool remove, bool wait) {
  // Each pass goes through the sources in order and sleeps only when none has a match. A wake-up
  // just starts another pass, since it does not say what arrived.
  auto& sys = WindowSystem::Get();
  auto q = sys.CurrentQueue();
  for (;;) {
    // Run without the lock, because the window procedures called here may use functions that take
    // it.
    while (sys.HandleOneSend(q)) {
    }
    DWORD timeout = INFINITE;
    {
      std::lock_guard lock(sys.mu);
      // Another thread may have sent something after the loop above ended; it must still come
      // before the posted messages.
      if (!q->sent.empty()) continue;
      for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (!Matches(*it, filter, low, high)) continue;
        *out = *it;
        if (remove) q->posted.erase(it);
        // A WM_QUIT that was posted as an ordinary message ends the loop as well.
        return out->message == WM_QUIT ? Next::Quit : Next::Message;
      }
      // The quit request is a flag, not a queue entry: it comes after the matching posted messages
      // and ignores the filter.
      if (q->quit) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(q->quitCode);
        out->time = GetTickCount();
        if (remove) q->quit = false;
        return Next::Quit;
      }
      for (auto& [key, w] : sys.windows) {
        // needsPaint is left set even when remove is true, so the same window is offered again
        // until the flag is cleared elsewhere.
        if (w->owner != q || !w->needsPaint || !w->visible || w->destroying) continue;
        MSG paint{};
        paint.hwnd = w->handle;
        paint.message = WM_PAINT;
        if (!Matches(paint, filter, low, high)) continue;
        paint.time = GetTickCount();
        *out = paint;
        return Next::Message;
      }
      const auto now = Clock::now();
      Timer* due = nullptr;
      auto earliest = Clock::time_point::max();
      for (auto& [key, t] : sys.timers) {
        if (t.owner != q.get()) continue;
        MSG tick{};
        tick.hwnd = t.window;
        tick.message = WM_TIMER;
        if (!Matches(tick, filter, low, high)) continue;
        if (t.due <= now) {
          // The timer longest overdue goes first: of two due 30 and 10 ms ago, the former.
          if (!due || t.due < due->due) due = &t;
        } else {
          earliest = std::min(earliest, t.due);
        }
      }
      if (due) {
        *out = MSG{};
        out->hwnd = due->window;
        out->message = WM_TIMER;
        out->wParam = due->id;
        out->lParam = reinterpret_cast<LPARAM>(due->proc);
        out->time = GetTickCount();
        // Counted from now and not from the missed time, so ticks do not pile up: a 100 ms timer
        // taken 350 ms late gives one tick, and the next 100 ms from now.
        if (remove) due->due = now + std::chrono::milliseconds(due->elapse);
        return Next::Message;
      }
      if (!wait) return Next::None;
      if (earliest != Clock::time_point::max()) timeout = MsUntil(earliest);
    }
    // The lock is released here, yet a wake-up since the checks is not lost, as the event stays
    // set until a wait takes it.
    sys.Wait(*q, timeout);
  }
}

// Delivers a message to a window of another thread of this process and
// waits for its result; false on timeout.
bool SendToLocalThread(WindowSystem& sys, const std::shared_ptr<ThreadQueue>& q,
                       std::unique_lock<std::mutex>& lock, LocalWindow& target, UINT message, WPARAM wParam,
                       LPARAM lParam, UINT flags, DWORD timeout, LRESULT* result) {
  // Shared by both threads, so it outlives whichever of them leaves first.
  auto slot = std::make_shared<LocalSend>();
  slot->sender = q;
  IncomingSend item;
  item.window = target.handle;
  item.message = message;
  item.wParam = wParam;
  item.lParam = lParam;
  item.local = slot;
  target.owner->sent.push_back(std::move(item));
  sys.Wake(*target.owner);
  // The target may be destroyed from here on; its handle and owner were used while the lock was
  // held.
  lock.unlock();

  // The target must not wake a sender that stopped waiting (also when
  // TerminateThread ends the wait).
  struct Abandon {
    WindowSystem& sys;
    LocalSend& slot;
    bool keep = false;
    ~Abandon() {
      if (keep) return;
      std::lock_guard guard(sys.mu);
      slot.abandoned = true;
    }
  } abandon{sys, *slot};

  const auto deadline =
      timeout == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    {
      std::unique_lock guard(sys.mu);
      // Looked at before the deadline, so a result that is there counts even when the time is up.
      if (slot->done) {
        *result = slot->result;
        abandon.keep = true;
        return true;
      }
      // Two threads that send to each other would both wait in vain if neither handled the other's
      // message here. SMTO_BLOCK turns this off.
      if (!(flags & SMTO_BLOCK) && !q->sent.empty()) {
        guard.unlock();
        sys.HandleOneSend(q);
        continue;
      }
    }
    if (deadline != Clock::time_point::max() && Clock::now() >= deadline) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    sys.Wait(*q, deadline == Clock::time_point::max() ? INFINITE : MsUntil(deadline));
  }
}

bool SendCore(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeout,
              LRESULT* result) {
  *result = 0;
  if (hwnd == HWND_BROADCAST) {
    // Every top-level window gets it; nobody's result is waited for.
    return PostMessageW(HWND_BROADCAST, message, wParam, lParam) != FALSE;
  }
  if (window::BadHandle(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto& sys = WindowSystem::Get();
  auto q = sys.CurrentQueue();
  {
    std::unique_lock lock(sys.mu);
    if (LocalWindow* w = sys.FindLocal(hwnd)) {
      if (w->owner == q) {
        // The procedure runs as a plain call on this thread and may itself take the lock, which is
        // not recursive.
        lock.unlock();
        *result = sys.CallProc(hwnd, message, wParam, lParam);
        return true;
      }
      return SendToLocalThread(sys, q, lock, *w, message, wParam, lParam, flags, timeout, result);
    }
  }
  // The window is not in this process, so the request goes to the broker. The lock is already
  // released, which NextRequest needs because it takes it itself.
  Writer w(Kind::Send, sys.NextRequest());
  w.U32(FromHwnd(hwnd)).U32(message).U64(wParam).I64(lParam);
  Answer a = sys.Request(w, timeout, !(flags & SMTO_BLOCK));
  if (a.outcome != Answer::Outcome::Ok) return false;
  Reader in(a.frame.data(), a.frame.size());
  Status status = window::StatusOf(in);
  LRESULT value = static_cast<LRESULT>(in.I64());
  if (status != Status::Ok) {
    // No such window, or its process ended before it answered.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *result = value;
  return true;
}

// The character a key gives without shift, for TranslateMessage.
WCHAR CharacterOf(WPARAM key) {
  // Letter and digit key codes equal the ASCII capitals and digits: 'A' (0x41) becomes 'a' (0x61).
  if (key >= 'A' && key <= 'Z') return static_cast<WCHAR>(key - 'A' + 'a');
  if (key >= '0' && key <= '9') return static_cast<WCHAR>(key);
  switch (key) {
    case VK_SPACE:
      return u' ';
    case VK_RETURN:
      return u'\r';
    case VK_BACK:
      return u'\b';
    case VK_TAB:
      return u'\t';
    case VK_ESCAPE:
      return 0x1B;
    case VK_OEM_PERIOD:
      return u'.';
    case VK_OEM_COMMA:
      return u',';
    case VK_OEM_MINUS:
      return u'-';
    default:
      return 0;
  }
}

}  // namespace

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // With wait set NextMessage does not return None, so the result is a message or the quit
  // request.
  return NextMessage(message, window, filterMin, filterMax, true, true) == Next::Quit ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return NextMessage(message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false) !=
         Next::None;
}

BOOL WaitMessage() {
  auto& sys = WindowSystem::Get();
  auto q = sys.CurrentQueue();
  MSG peek;
  if (PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE)) return TRUE;
  DWORD timeout = INFINITE;
  {
    std::lock_guard lock(sys.mu);
    for (auto& [key, t] : sys.timers) {
      if (t.owner == q.get()) timeout = std::min(timeout, MsUntil(t.due));
    }
  }
  // May return without a message to take, as a wake-up for a sent message ends it too; the caller
  // has to look again.
  sys.Wait(*q, timeout);
  return TRUE;
}

BOOL TranslateMessage(const MSG* message) {
  if (!message || message->message != WM_KEYDOWN) return FALSE;
  WCHAR c = CharacterOf(message->wParam);
  if (!c) return FALSE;
  auto& sys = WindowSystem::Get();
  auto q = sys.CurrentQueue();
  MSG character = *message;
  character.message = WM_CHAR;
  character.wParam = c;
  std::lock_guard lock(sys.mu);
  // Goes past Enqueue, so a full queue does not refuse the character.
  q->posted.push_front(character);  // the character comes before anything queued after the key
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* message) {
  if (!message) return 0;
  auto& sys = WindowSystem::Get();
  if (message->message == WM_TIMER && message->lParam != 0) {
    // Only a routine of a live timer of this thread is called: a posted
    // WM_TIMER cannot make the thread jump to an address of its choosing.
    auto q = sys.CurrentQueue();
    TIMERPROC proc = nullptr;
    {
      std::lock_guard lock(sys.mu);
      auto it = sys.timers.find({window::Key(message->hwnd), message->wParam});
      if (it != sys.timers.end() && it->second.owner == q.get() &&
          reinterpret_cast<LPARAM>(it->second.proc) == message->lParam) {
        proc = it->second.proc;
      }
    }
    // Called after the lock is released, since the routine may call back into functions that take
    // it.
    if (proc) proc(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  // A thread message has no procedure to go to; the thread's loop has to look at it itself.
  if (!message->hwnd) return 0;
  return sys.CallProc(message->hwnd, message->message, message->wParam, message->lParam);
}

int TranslateAcceleratorW(HWND, HACCEL, MSG*) { return 0; }

void PostQuitMessage(int exitCode) {
  auto& sys = WindowSystem::Get();
  auto q = sys.CurrentQueue();
  std::lock_guard lock(sys.mu);
  // A second call before the loop sees the first replaces its exit code.
  q->quit = true;
  q->quitCode = exitCode;
  sys.Wake(*q);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& sys = WindowSystem::Get();
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  if (!hwnd) {
    auto q = sys.CurrentQueue();
    std::lock_guard lock(sys.mu);
    return Enqueue(*q, msg) ? TRUE : FALSE;
  }
  // A broadcast has no single owner, so it goes to the broker without a local lookup.
  if (hwnd != HWND_BROADCAST) {
    if (window::BadHandle(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    std::lock_guard lock(sys.mu);
    if (LocalWindow* w = sys.FindLocal(hwnd)) {
      if (w->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      msg.pt = sys.cursor;
      return Enqueue(*w->owner, msg) ? TRUE : FALSE;
    }
  }
  Writer w(Kind::Post, sys.NextRequest());
  w.U32(FromHwnd(hwnd)).U32(message).U64(wParam).I64(lParam);
  Answer a = sys.Request(w);
  if (a.outcome != Answer::Outcome::Ok) return FALSE;
  Reader in(a.frame.data(), a.frame.size());
  if (window::StatusOf(in) != Status::Ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& sys = WindowSystem::Get();
  std::lock_guard lock(sys.mu);
  auto it = sys.queuesByThread.find(threadId);
  auto q = it == sys.queuesByThread.end() ? nullptr : it->second.lock();
  // A thread that has not yet used its queue has no entry and is refused like one that ended.
  if (!q || q->ended) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  MSG msg{};
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  return Enqueue(*q, msg) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // On failure the result stays 0, which the caller cannot tell from a procedure's own 0.
  SendCore(window, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
  return result;
}

LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result) {
  LRESULT value = 0;
  // INFINITE becomes one less, 0xFFFFFFFE ms or about 49 days, so this call keeps a deadline.
  bool done =
      SendCore(window, message, wParam, lParam, flags, timeout == INFINITE ? INFINITE - 1 : timeout, &value);
  if (result) *result = done ? static_cast<DWORD_PTR>(value) : 0;
  return done ? TRUE : FALSE;
}

BOOL InSendMessage() {
  auto q = WindowSystem::Get().CurrentQueue();
  // HandleOneSend counts this up around the procedure, so nested sends keep it above 0. A send
  // within one thread is a plain call and does not count.
  return q->handlingSend > 0 ? TRUE : FALSE;
}

}  // namespace ce
