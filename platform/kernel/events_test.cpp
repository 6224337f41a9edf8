/*
 * Checks events and waits through the public kernel calls, mostly with real threads that block on
 * a handle and count their wake-ups. The Events tests cover when a signal is used up, pulses, idle
 * waiting and sharing by name. The Waits tests and the parameterised suite cover waiting on one or
 * several handles, time-outs and bad handles. The last test registers a handle kind of its own to
 * show that waits, lookup and closing work for it too. Threads are waited for before the events
 * and counters they use go away.
 */
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace {

using namespace ce;

// Upper bound in milliseconds for waits that should succeed. A passing test returns as soon as the
// object is signalled, so the full ten seconds pass only on a failure.
constexpr DWORD kSoon = 10000;

// Lives on the stack of the test while its threads hold a pointer to it, so a test has to see them
// end before it returns.
struct Counter {
  HANDLE event;
  std::atomic<int> woken{0};
};

// Waits a single time, so one thread adds at most one to woken. A time-out adds nothing, and the
// thread still ends normally.
DWORD WaitOnce(LPVOID parameter) {
  auto* counter = static_cast<Counter*>(parameter);
  if (WaitForSingleObject(counter->event, kSoon) == WAIT_OBJECT_0) counter->woken++;
  return 0;
}

// Gives up after 2000 polls of 5 ms, about ten seconds, without reporting it; the caller's own
// check on the value shows the failure.
void WaitUntil(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 2000 && value.load() < expected; ++i) Sleep(5);
}

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  Counter counter{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  HANDLE threads[3];
  for (auto& t : threads) t = CreateThread(nullptr, 0, WaitOnce, &counter, 0, nullptr);
  // This may run before any thread has begun to wait. The event then stays set until the first one
  // arrives, so the count is the same.
  SetEvent(counter.event);
  WaitUntil(counter.woken, 1);
  // The first signal has to be used up before this one: two sets of an event that is still set
  // leave one signal, and only one thread would wake.
  SetEvent(counter.event);
  WaitUntil(counter.woken, 2);
  // Gives a third waiter that was wrongly released the time to show up in the count.
  Sleep(100);
  EXPECT_EQ(counter.woken.load(), 2) << "one SetEvent released more than one waiter";
  EXPECT_EQ(WaitForSingleObject(counter.event, 0), WAIT_TIMEOUT) << "auto-reset event stayed set";
  // Lets the remaining thread go, so that all three can end and be waited for.
  SetEvent(counter.event);
  EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, kSoon), WAIT_OBJECT_0);
  EXPECT_EQ(counter.woken.load(), 3);
  for (auto t : threads) CloseHandle(t);
  CloseHandle(counter.event);
}

TEST(Events, ManualResetReleasesEveryWaiterAndStaysSet) {
  Counter counter{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE threads[3];
  for (auto& t : threads) t = CreateThread(nullptr, 0, WaitOnce, &counter, 0, nullptr);
  SetEvent(counter.event);
  EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, kSoon), WAIT_OBJECT_0);
  EXPECT_EQ(counter.woken.load(), 3);
  // Also explains why threads that start late are released above: no wait uses up the signal, and
  // only ResetEvent clears it.
  EXPECT_EQ(WaitForSingleObject(counter.event, 0), WAIT_OBJECT_0);
  ResetEvent(counter.event);
  EXPECT_EQ(WaitForSingleObject(counter.event, 0), WAIT_TIMEOUT);
  for (auto t : threads) CloseHandle(t);
  CloseHandle(counter.event);
}

TEST(Events, InitiallySetAndPulseWithoutWaiters) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // No thread is waiting, so nobody is released, yet the pulse still clears the initial signal.
  PulseEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "PulseEvent leaves the event reset";
  CloseHandle(event);
}

TEST(Events, PulseReleasesAThreadThatIsWaiting) {
  Counter counter{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, WaitOnce, &counter, 0, nullptr);
  // Pulse until the waiter has been released; each pulse only reaches a
  // thread that is already waiting.
  for (int i = 0; i < 1000 && counter.woken.load() == 0; ++i) {
    PulseEvent(counter.event);
    Sleep(5);
  }
  EXPECT_EQ(WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
  EXPECT_EQ(counter.woken.load(), 1);
  CloseHandle(thread);
  CloseHandle(counter.event);
}

// An event is idly awaited only while a thread waits for it and it is not
// set: not before the thread waits, not once it is set, again when the
// thread waits anew.
TEST(Events, IdlyAwaitedWhileAThreadWaitsAndNothingIsSet) {
  Counter counter{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  EXPECT_FALSE(host::IsIdlyAwaited(counter.event)) << "nobody waits yet";
  HANDLE thread = CreateThread(nullptr, 0, WaitOnce, &counter, 0, nullptr);
  // The thread needs some time to reach its wait, so the state is polled instead of being expected
  // at once.
  for (int i = 0; i < 2000 && !host::IsIdlyAwaited(counter.event); ++i) Sleep(1);
  EXPECT_TRUE(host::IsIdlyAwaited(counter.event));
  SetEvent(counter.event);
  EXPECT_EQ(WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
  EXPECT_FALSE(host::IsIdlyAwaited(counter.event)) << "the waiter has gone";
  // With no thread left to take it, this signal stays, which separates the "set" case from the
  // "nobody waits" case above.
  SetEvent(counter.event);
  EXPECT_FALSE(host::IsIdlyAwaited(counter.event)) << "set";
  EXPECT_FALSE(host::IsIdlyAwaited(nullptr));
  CloseHandle(thread);
  CloseHandle(counter.event);
}

TEST(Events, NamedEventsAreSharedWithinTheProcess) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"SpoolerStartPrint");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, u"SpoolerStartPrint");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  // Set through one handle and seen through the other: the two handles differ but lead to one
  // event.
  SetEvent(second);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);
  // The old event was manual-reset and still set when closed. A new one under the same name must
  // start reset, so a surviving old object would show up in the wait below.
  HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, u"SpoolerStartPrint");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a name outlived all its handles";
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  CloseHandle(fresh);
}

TEST(Waits, MultipleObjectsAnyGivesTheIndexOfTheSignalledOne) {
  HANDLE events[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  SetEvent(events[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  // The wait before took the signal of events[2], so none of the three is set now.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 20), WAIT_TIMEOUT);
  SetEvent(events[0]);
  // Only events[0] is set. The wait for all must time out and leave that signal alone, which the
  // next check relies on.
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0) << "a failed wait-all consumed an event";
  // The check above used up events[0], so all three are set afresh.
  for (auto e : events) SetEvent(e);
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT) << "wait-all did not reset the events";
  for (auto e : events) CloseHandle(e);
}

// A wait on an object that is already signalled consumes it exactly as a
// wait that had to block: once for an auto-reset event, never for the rest.
struct SignalledCase {
  const char* name;
  // A function and not a handle, because the test needs a fresh object for each time-out: its
  // first wait may use up the signal.
  std::function<HANDLE()> make;
  bool staysSignalled;
};
// Found by GoogleTest through the argument's namespace, so that messages show the case's name.
void PrintTo(const SignalledCase& c, std::ostream* out) { *out << c.name; }

class SignalledWait : public ::testing::TestWithParam<SignalledCase> {};

TEST_P(SignalledWait, ConsumesAsABlockedWaitWould) {
  // A poll, a limited wait and an endless one must behave alike here, since the object is
  // signalled before the wait starts.
  for (DWORD timeout : {DWORD{0}, DWORD{50}, INFINITE}) {
    SCOPED_TRACE(timeout);
    HANDLE handle = GetParam().make();
    EXPECT_EQ(WaitForSingleObject(handle, timeout), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), GetParam().staysSignalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(1, &handle, FALSE, 0),
              GetParam().staysSignalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    CloseHandle(handle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, SignalledWait,
    ::testing::Values(SignalledCase{"AutoResetEvent",
                                    [] {
                                      HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
                                      SetEvent(e);
                                      return e;
                                    },
                                    false},
                      SignalledCase{"InitiallySetAutoResetEvent",
                                    [] { return CreateEventW(nullptr, FALSE, TRUE, nullptr); }, false},
                      SignalledCase{"ManualResetEvent",
                                    [] { return CreateEventW(nullptr, TRUE, TRUE, nullptr); }, true},
                      SignalledCase{"EndedThread",
                                    [] {
                                      HANDLE t = CreateThread(
                                          nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
                                      // Returns the handle only once the thread has ended. This
                                      // wait takes nothing away, as an ended thread stays
                                      // signalled.
                                      while (WaitForMultipleObjects(1, &t, FALSE, 10) != WAIT_OBJECT_0) {
                                      }
                                      return t;
                                    },
                                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Waits, BlockedSingleWaitIsReleasedBySetAndTimesOut) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
  // Unsigned subtraction gives the right span even when the tick count wraps: from 0xFFFFFFF0 to
  // 0x10 it is 32.
  EXPECT_GE(GetTickCount() - before, 30u);
  // A lambda that captures nothing converts to the plain function pointer CreateThread takes, so
  // the handle reaches it through a static.
  static HANDLE toSet;
  toSet = event;
  HANDLE setter = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        // Gives the main thread time to block first, so that the set has to release a waiting
        // thread.
        Sleep(20);
        SetEvent(toSet);
        return 0;
      },
      nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, kSoon), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the released wait did not reset the event";
  // The setter may still be inside SetEvent when the main thread wakes, so the event is closed
  // only after it has ended.
  WaitForSingleObject(setter, kSoon);
  CloseHandle(setter);
  CloseHandle(event);
}

TEST(Waits, BadHandlesFail) {
  HANDLE bogus = reinterpret_cast<HANDLE>(0x12345);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  // A count of zero is reported as a bad parameter, not as a bad handle.
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetEvent(bogus));
}

// A handle kind of another platform folder, as the device manager adds.
class LatchObject : public host::KernelObject {
 public:
  // The counter belongs to the test and must outlive the object.
  explicit LatchObject(std::atomic<int>* closes) : closes_(closes) {}
  BOOL Close() override {
    ++*closes_;
    return TRUE;
  }
  bool Waitable() const override { return true; }
  bool IsSignalledLocked() const override { return open_; }
  void Open() {
    host::KernelLock lock;
    // Changed under the lock and before the notification, so that a woken waiter finds the latch
    // open. Nothing closes it again.
    open_ = true;
    NotifyWaitersLocked();
  }

 private:
  std::atomic<int>* closes_;
  bool open_ = false;
};

TEST(KernelObjects, OtherFoldersCanAddWaitableHandles) {
  std::atomic<int> closes{0};
  auto latch = std::make_shared<LatchObject>(&closes);
  HANDLE handle = host::RegisterHandle(latch);
  EXPECT_EQ(host::ObjectAs<LatchObject>(handle), latch);
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);

  static LatchObject* toOpen;
  // The raw pointer stays valid because latch holds the object until the end of the test, after
  // the opener has ended.
  toOpen = latch.get();
  HANDLE opener = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        Sleep(20);
        toOpen->Open();
        return 0;
      },
      nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(handle, kSoon), WAIT_OBJECT_0);
  WaitForSingleObject(opener, kSoon);
  CloseHandle(opener);
  // WithEvent compares the exact type, so a waitable object of another kind is refused like an
  // unknown handle.
  EXPECT_FALSE(SetEvent(handle)) << "SetEvent accepted a handle that is no event";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(closes.load(), 1);
  // The handle no longer leads anywhere, although latch still keeps the object itself alive.
  EXPECT_EQ(host::ObjectOf(handle), nullptr);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(host::ObjectAs<LatchObject>(event), nullptr) << "wrong kind accepted";
  CloseHandle(event);
}

}  // namespace
