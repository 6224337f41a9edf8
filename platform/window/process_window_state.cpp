/*
 * Keeps this process's side of window messaging: a queue per thread, the maps of windows and
 * timers, and one shared socket to the window broker. A thread sends a frame with Request and
 * sleeps on its queue's event; ReaderLoop, on a thread of its own, receives frames, and OnFrame
 * puts replies, posts and sends into the right queue and wakes it. The receiving thread runs sent
 * messages in HandleOneSend, and Complete returns the result. mu guards maps and queues, sendMutex
 * keeps frames whole, connectMutex covers connecting; window procedures are called without mu.
 */
#include "platform/window/process_window_state.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window_broker.h"
#include "platform/window/window_names.h"

namespace ce::window {

using wire::Kind;
using wire::Reader;
using wire::Writer;

namespace {

// The queue of the calling thread. Its end (also when TerminateThread
// unwinds the thread) removes the thread's windows and timers.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) WindowSystem::Get().ThreadEnded(queue);
  }
};
thread_local QueueHolder t_queue;

// The broker this process runs itself when the device has none.
host::WindowBroker* g_ownBroker = nullptr;

std::u16string ProgramName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return std::u16string(name.begin(), name.end());
}

// Keeps a TerminateThread from cutting an answer short while it is written.
class NoCancel {
 public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  // Puts back the former state instead of enabling, so a NoCancel inside another, as when
  // ThreadEnded calls Complete, leaves the outer one in force.
  ~NoCancel() { pthread_setcancelstate(previous_, nullptr); }

 private:
  int previous_ = 0;
};

}  // namespace

std::u16string FoldName(const std::u16string& name) {
  std::u16string out = name;
  for (char16_t& c : out) c = FoldNameChar(c);
  return out;
}

bool BadHandle(HWND window) {
  auto v = reinterpret_cast<std::uintptr_t>(window);
  // Handles travel as 32 bits, so a wider value could reach the broker cut down to another
  // window's number.
  return v == 0 || v > 0xFFFFFFFFu;
}

// Takes the first field of a reply, so it has to come before the other reads.
wire::Status StatusOf(Reader& in) { return static_cast<wire::Status>(in.U32()); }

// An auto-reset event: a Wake before the Wait is kept, and several count as one, so the waiter has
// to check its queue after each Wait.
ThreadQueue::ThreadQueue() { wake = CreateEventW(nullptr, FALSE, FALSE, nullptr); }

ThreadQueue::~ThreadQueue() {
  if (wake) CloseHandle(wake);
}

WindowSystem& WindowSystem::Get() {
  // Never destroyed: threads may still end (and clean up) during exit.
  static WindowSystem* system = new WindowSystem;
  return *system;
}

std::shared_ptr<ThreadQueue> WindowSystem::CurrentQueue() {
  if (t_queue.queue) return t_queue.queue;
  // The kernel's record of this thread is made first, so that it outlives
  // the queue at the thread's end.
  DWORD id = GetCurrentThreadId();
  auto queue = std::make_shared<ThreadQueue>();
  queue->threadId = id;
  {
    std::lock_guard lock(mu);
    queuesByThread[id] = queue;
  }
  t_queue.queue = queue;
  return queue;
}

// Caller holds mu, and the pointer is good only while it does, since ThreadEnded on another thread
// may erase entries.
LocalWindow* WindowSystem::FindLocal(HWND window) {
  auto it = windows.find(Key(window));
  return it == windows.end() ? nullptr : it->second.get();
}

std::uint32_t WindowSystem::NextRequest() {
  std::lock_guard lock(mu);
  std::uint32_t id = nextRequest_++;
  // After 0xFFFFFFFF comes 1, because 0 is used for frames that expect no reply.
  if (nextRequest_ == 0) nextRequest_ = 1;
  return id;
}

bool WindowSystem::EnsureConnected() {
  // Held to the end, so that threads arriving together make one connection and one reader.
  std::lock_guard guard(connectMutex);
  if (fd_ >= 0) return true;
  if (broken_) return false;
  const std::string run = host::RunFolder();
  int fd = wire::ConnectToBroker(run);
  if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED)) {
    // No broker serves the device: this process runs one itself. When
    // another process is just starting one, the lock tells and we wait.
    auto started = host::WindowBroker::Start(run);
    if (started.broker) {
      // Released from its owner, so that returning from here does not end the broker.
      g_ownBroker = started.broker.release();
      NKDbgPrintfW(u"WND: no window broker for the device; this process runs one\r\n");
    }
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      fd = wire::ConnectToBroker(run);
      if (fd < 0) ::usleep(20000);
    }
  }
  if (fd < 0) {
    NKDbgPrintfW(u"WND: cannot reach the window broker (%d)\r\n", errno);
    return false;
  }
  // The greeting goes out before fd_ is set, so no other thread can get a frame in ahead of it.
  Writer hello(Kind::Hello, 0);
  hello.U32(static_cast<std::uint32_t>(::getpid())).Text(ProgramName());
  if (!wire::SendFrame(fd, hello)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  std::thread([this, fd] { ReaderLoop(fd); }).detach();
  return true;
}

bool WindowSystem::Notify(const Writer& frame) {
  if (!EnsureConnected()) return false;
  std::lock_guard send(sendMutex);
  return wire::SendFrame(fd_, frame);
}

Answer WindowSystem::Request(const Writer& frame, DWORD timeoutMs, bool handleSends) {
  Answer answer;
  auto queue = CurrentQueue();
  if (!EnsureConnected()) {
    SetLastError(ERROR_NOT_READY);
    return answer;
  }
  const auto& bytes = frame.Bytes();
  // The request number is in bytes 4 to 7, lowest byte first: 01 02 00 00 is 513.
  const std::uint32_t id =
      static_cast<std::uint32_t>(bytes[4]) | (static_cast<std::uint32_t>(bytes[5]) << 8) |
      (static_cast<std::uint32_t>(bytes[6]) << 16) | (static_cast<std::uint32_t>(bytes[7]) << 24);
  {
    std::lock_guard lock(mu);
    // Entered before the frame is sent; a reply that came sooner would find nobody waiting and be
    // dropped.
    pending_[id] = queue;
  }
  // Also runs when TerminateThread unwinds the wait below.
  struct Forget {
    WindowSystem& system;
    ThreadQueue& queue;
    std::uint32_t id;
    ~Forget() {
      std::lock_guard lock(system.mu);
      system.pending_.erase(id);
      // The reply may have come in after the wait was given up.
      queue.answers.erase(id);
    }
  } forget{*this, *queue, id};

  {
    std::lock_guard send(sendMutex);
    if (!wire::SendFrame(fd_, frame)) {
      SetLastError(ERROR_NOT_READY);
      return answer;
    }
  }
  const auto deadline =
      timeoutMs == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::unique_lock lock(mu);
      auto it = queue->answers.find(id);
      if (it != queue->answers.end()) {
        answer.frame = std::move(it->second);
        queue->answers.erase(it);
        // OnDisconnected leaves an empty frame to end the wait; frames passed on by ReaderLoop
        // have at least 8 bytes.
        answer.outcome = answer.frame.empty() ? Answer::Outcome::NoBroker : Answer::Outcome::Ok;
        if (answer.frame.empty()) SetLastError(ERROR_NOT_READY);
        return answer;
      }
      // The answer may depend on another thread that is itself sending to this one; handling its
      // message here lets both go on.
      if (handleSends && !queue->sent.empty()) {
        lock.unlock();
        HandleOneSend(queue);
        continue;
      }
    }
    DWORD wait = INFINITE;
    if (deadline != Clock::time_point::max()) {
      auto now = Clock::now();
      if (now >= deadline) {
        answer.outcome = Answer::Outcome::TimedOut;
        SetLastError(ERROR_TIMEOUT);
        return answer;
      }
      wait =
          static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
          1;
    }
    Wait(*queue, wait);
  }
}

void WindowSystem::Wait(ThreadQueue& queue, DWORD timeoutMs) { WaitForSingleObject(queue.wake, timeoutMs); }

void WindowSystem::Wake(ThreadQueue& queue) { SetEvent(queue.wake); }

void WindowSystem::ReaderLoop(int fd) {
  std::vector<std::uint8_t> buffer;
  while (wire::ReceiveFrame(fd, buffer)) {
    if (buffer.size() < 8) {
      NKDbgPrintfW(u"WND: bad frame from the window broker dropped\r\n");
      continue;
    }
    OnFrame(buffer);
  }
  OnDisconnected();
}

void WindowSystem::OnDisconnected() {
  {
    std::lock_guard guard(connectMutex);
    broken_ = true;
  }
  std::lock_guard lock(mu);
  for (auto& [id, weak] : pending_) {
    if (auto queue = weak.lock()) {
      queue->answers[id] = {};
      Wake(*queue);
    }
  }
  NKDbgPrintfW(u"WND: the window broker closed the connection\r\n");
}

void WindowSystem::OnFrame(const std::vector<std::uint8_t>& frame) {
  Reader in(frame.data(), frame.size());
  switch (in.kind()) {
    case Kind::Reply: {
      std::uint32_t orphan = 0;
      struct DropOrphan {
        WindowSystem& system;
        std::uint32_t& handle;
        ~DropOrphan() {
          if (!handle) return;
          Writer destroy(Kind::Destroy, 0);
          destroy.U32(handle);
          system.Notify(destroy);
        }
      } dropOrphan{*this, orphan};  // runs after the lock below is released
      std::lock_guard lock(mu);
      auto it = pending_.find(in.request());
      auto created = pendingCreates.find(in.request());
      // A reply that creates a window is worked on even if its waiter is gone. The window enters
      // the map here, on the reader's thread, so that a post right behind the reply finds it.
      if (created != pendingCreates.end()) {
        Reader answer(frame.data(), frame.size());
        std::uint32_t handle = StatusOf(answer) == wire::Status::Ok ? answer.U32() : 0;
        if (answer.ok() && handle) {
          created->second->handle = ToHwnd(handle);
          if (!created->second->owner->ended) {
            windows[Key(created->second->handle)] = created->second;
          } else {
            orphan = handle;  // its thread ended while the broker made it
          }
        }
        pendingCreates.erase(created);
      }
      if (it == pending_.end()) return;  // answer to a request nobody waits for any more
      if (auto queue = it->second.lock()) {
        queue->answers[in.request()] = frame;
        Wake(*queue);
      }
      return;
    }
    case Kind::DeliverPost: {
      MSG msg{};
      msg.hwnd = ToHwnd(in.U32());
      msg.message = in.U32();
      msg.wParam = static_cast<WPARAM>(in.U64());
      msg.lParam = static_cast<LPARAM>(in.I64());
      if (!in.ok()) return;
      msg.time = GetTickCount();
      std::lock_guard lock(mu);
      msg.pt = cursor;
      LocalWindow* w = FindLocal(msg.hwnd);
      // Unlike a send, a post needs no answer, so one for a vanished window is simply dropped.
      if (!w || w->destroying || w->owner->ended) return;
      if (w->owner->posted.size() >= kMaxPosted) {
        // One line for each run of losses: the flag is cleared again once a message fits.
        if (!w->owner->overflowReported) {
          w->owner->overflowReported = true;
          NKDbgPrintfW(u"WND: thread %u does not take its messages; further ones are dropped\r\n",
                       w->owner->threadId);
        }
        return;
      }
      w->owner->overflowReported = false;
      w->owner->posted.push_back(msg);
      Wake(*w->owner);
      return;
    }
    case Kind::DeliverSend: {
      IncomingSend item;
      item.remoteToken = in.U32();
      item.window = ToHwnd(in.U32());
      item.message = in.U32();
      item.wParam = static_cast<WPARAM>(in.U64());
      item.lParam = static_cast<LPARAM>(in.I64());
      if (!in.ok()) return;
      {
        std::lock_guard lock(mu);
        LocalWindow* w = FindLocal(item.window);
        if (w && !w->owner->ended) {
          w->owner->sent.push_back(item);
          Wake(*w->owner);
          return;
        }
      }
      // The window is gone: answer 0 at once, so the sender does not wait for it. With a token of
      // 0 no answer goes back.
      if (item.remoteToken) {
        Writer done(Kind::SendDone, 0);
        done.U32(item.remoteToken).I64(0);
        Notify(done);
      }
      return;
    }
    default:
      return;
  }
}

namespace {

void Complete(WindowSystem& system, const IncomingSend& item, LRESULT result) {
  NoCancel noCancel;
  if (item.remoteToken) {
    Writer done(Kind::SendDone, 0);
    done.U32(item.remoteToken).I64(result);
    system.Notify(done);
  } else if (item.local) {
    std::lock_guard lock(system.mu);
    item.local->result = result;
    item.local->done = true;
    if (!item.local->abandoned && item.local->sender) system.Wake(*item.local->sender);
  }
}

}  // namespace

bool WindowSystem::HandleOneSend(const std::shared_ptr<ThreadQueue>& queue) {
  IncomingSend item;
  {
    std::lock_guard lock(mu);
    // False ends the loop in NextMessage.
    if (queue->sent.empty()) return false;
    // Taken off the queue before the call, so a nested HandleOneSend goes on to the next message.
    item = std::move(queue->sent.front());
    queue->sent.pop_front();
  }
  // The sender gets 0 when the window procedure never returns (the thread
  // is terminated inside it).
  struct Answerer {
    WindowSystem& system;
    ThreadQueue& queue;
    const IncomingSend& item;
    bool answered = false;
    ~Answerer() {
      --queue.handlingSend;
      if (!answered) Complete(system, item, 0);
    }
  } answerer{*this, *queue, item};
  // Raised once the guard exists, which lowers it again however the procedure is left.
  ++queue->handlingSend;
  LRESULT result = CallProc(item.window, item.message, item.wParam, item.lParam);
  Complete(*this, item, result);
  answerer.answered = true;
  return true;
}

LRESULT WindowSystem::CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(mu);
    LocalWindow* w = FindLocal(window);
    if (!w) return 0;
    // Copied under the lock and called without it, since the procedure may send, post or create
    // windows.
    proc = w->windowClass->proc;
  }
  return proc(window, message, wParam, lParam);
}

void WindowSystem::ThreadEnded(const std::shared_ptr<ThreadQueue>& queue) {
  std::vector<std::uint32_t> gone;
  std::deque<IncomingSend> orphans;
  {
    std::lock_guard lock(mu);
    // Set under the lock, so from here on OnFrame and PostThreadMessageW queue no message for the
    // thread.
    queue->ended = true;
    for (auto it = windows.begin(); it != windows.end();) {
      if (it->second->owner == queue) {
        gone.push_back(FromHwnd(it->second->handle));
        it = windows.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = timers.begin(); it != timers.end();) {
      // Timers hold a bare pointer to the queue and must go before it does.
      it = it->second.owner == queue.get() ? timers.erase(it) : std::next(it);
    }
    // Answered with 0 below; otherwise their senders would wait for a thread that is gone.
    orphans.swap(queue->sent);
    auto byThread = queuesByThread.find(queue->threadId);
    // The number may already belong to a new thread, whose entry has to stay.
    if (byThread != queuesByThread.end() && byThread->second.lock() == queue) queuesByThread.erase(byThread);
  }
  // mu is released by now, as Complete takes it again for local senders.
  NoCancel noCancel;
  for (std::uint32_t handle : gone) {
    Writer destroy(Kind::Destroy, 0);
    destroy.U32(handle);
    Notify(destroy);
  }
  for (const IncomingSend& item : orphans) Complete(*this, item, 0);
}

}  // namespace ce::window
