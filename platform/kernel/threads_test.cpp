/*
 * Runs the thread calls against real threads and checks what comes back through their handles:
 * exit codes, suspension, ids, last errors, priorities and termination, with short checks of
 * critical sections and the tick count. Routines are plain functions or lambdas without captures,
 * so they share state with the test through the LPVOID parameter or static variables. Tests
 * usually wait on the thread handle before reading that state, because the handle is signalled
 * only after the routine's locals are destroyed. The termination cases take their pipe and
 * listening socket from one environment set up before the tests.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace {

using namespace ce;

// Generous bound for anything that should happen "soon" on a loaded machine.
constexpr DWORD kSoon = 10000;

// Two manual-reset events that hold a thread at a known point: it sets `started`, then stays
// blocked until the test sets `release`. The gate lives on the test's stack, so the thread has to
// end before the test returns.
struct Gate {
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Gate() {
    CloseHandle(started);
    CloseHandle(release);
  }
};

// Turns the pointer value itself into the exit code; nothing is dereferenced, so a null parameter
// gives 0.
DWORD ReturnParameter(LPVOID parameter) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter));
}

DWORD WaitForRelease(LPVOID parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  SetEvent(gate->started);
  WaitForSingleObject(gate->release, INFINITE);
  return 7;
}

TEST(Threads, ExitCodeIsStillActiveWhileRunningThenTheRoutinesResult) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitForRelease, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // From here the routine is known to be running and held at the gate, so the STILL_ACTIVE and
  // zero-timeout checks below do not race with its end.
  ASSERT_EQ(WaitForSingleObject(gate.started, kSoon), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

  SetEvent(gate.release);
  ASSERT_EQ(WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(thread));
  // The first close removed the handle, so the same value is now unknown.
  EXPECT_FALSE(CloseHandle(thread));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
  // `ran` is a local of the test, reached through the parameter; the wait for the thread further
  // down keeps it alive long enough.
  std::atomic<bool> ran{false};
  auto routine = [](LPVOID p) -> DWORD {
    static_cast<std::atomic<bool>*>(p)->store(true);
    return 3;
  };
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, routine, &ran, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // The thread exists but ThreadMain holds it until its suspend count is zero, so the handle stays
  // unsignalled for the whole 100 ms.
  EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
  EXPECT_FALSE(ran.load());
  // ResumeThread returns the count from before the call: 1 here, dropping to 0, which lets the
  // routine start.
  EXPECT_EQ(ResumeThread(thread), 1u);
  ASSERT_EQ(WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  CloseHandle(thread);
}

TEST(Threads, ExitThreadGivesItsCodeAndRunsDestructors) {
  // Static because a lambda that captures cannot become a thread routine; it is reset below so
  // that a repeated run starts from false.
  static std::atomic<bool> destroyed;
  destroyed = false;
  auto routine = [](LPVOID) -> DWORD {
    struct Sentinel {
      ~Sentinel() { destroyed = true; }
    } sentinel;
    // Ends the thread by unwinding its stack, which runs ~Sentinel on the way. The call does not
    // come back, so the lambda needs no return statement.
    ExitThread(42);
  };
  HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 42u);
  // The finish guard sits in an outer frame and signals the handle after the routine's locals are
  // gone, so the flag is already set once the wait succeeds.
  EXPECT_TRUE(destroyed.load());
  CloseHandle(thread);
}

TEST(Threads, ThreadIdMatchesGetCurrentThreadId) {
  static std::atomic<DWORD> seen;
  auto routine = [](LPVOID) -> DWORD {
    seen = GetCurrentThreadId();
    return 0;
  };
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, &id);
  WaitForSingleObject(thread, kSoon);
  EXPECT_EQ(seen.load(), id);
  // The test's own thread was not made by CreateThread; it is adopted on first use and draws a
  // separate id from the same counter.
  EXPECT_NE(GetCurrentThreadId(), id);
  CloseHandle(thread);
}

TEST(Threads, LastErrorIsPerThread) {
  SetLastError(1234);
  auto routine = [](LPVOID) -> DWORD {
    DWORD before = GetLastError();
    SetLastError(99);
    return before;
  };
  HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
  WaitForSingleObject(thread, kSoon);
  // Starts at 1 so that the expected 0, the new thread's initial last error, can only come from
  // GetExitCodeThread.
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
  CloseHandle(thread);
}

TEST(Threads, PrioritiesAreRecorded) {
  // Kept suspended while priorities are set: on a finished thread CeSetThreadPriority returns TRUE
  // without recording anything, so the read-back could see the old value.
  HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, nullptr, CREATE_SUSPENDED, nullptr);
  EXPECT_TRUE(CeSetThreadPriority(thread, 1));
  EXPECT_EQ(CeGetThreadPriority(thread), 1);
  // The accepted range is 0 to 255, so 256 is refused before the handle is looked up.
  EXPECT_FALSE(CeSetThreadPriority(thread, 256));
  EXPECT_TRUE(CeSetThreadQuantum(thread, 0));
  ResumeThread(thread);
  WaitForSingleObject(thread, kSoon);
  CloseHandle(thread);
  // The pseudo-handle of the calling thread works for an adopted thread too, and 251 is the
  // priority it starts with.
  EXPECT_TRUE(CeSetThreadPriority(GetCurrentThread(), 251));
}

// --- TerminateThread -------------------------------------------------------

struct BlockedCase {
  // Also becomes the last part of the generated test name, so it may hold only letters, digits and
  // underscores, and has to be unique in the suite.
  const char* name;
  // Runs on the thread after `started` is set; blocks until terminated.
  std::function<void()> block;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

// Shared by the test and its thread. The two flags tell the outcomes apart: termination sets
// `unwound` alone, while a blocking call that comes back sets both.
struct BlockedThread {
  std::function<void()> block;
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> unwound{false};
  std::atomic<bool> returned{false};
};

DWORD RunBlocked(LPVOID parameter) {
  auto* state = static_cast<BlockedThread*>(parameter);
  // Declared before `started` is set, so a termination that arrives at any point after the test's
  // wait still finds it on the stack.
  struct Sentinel {
    std::atomic<bool>& flag;
    ~Sentinel() { flag = true; }
  } sentinel{state->unwound};
  SetEvent(state->started);
  state->block();
  state->returned = true;
  return 0;
}

// One test body run for each blocking call listed in the instantiation below.
class TerminateBlocked : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(TerminateBlocked, EndsTheThreadUnwindsItAndSignalsTheHandle) {
  BlockedThread state;
  state.block = GetParam().block;
  HANDLE thread = CreateThread(nullptr, 0, RunBlocked, &state, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(state.started, kSoon), WAIT_OBJECT_0);
  Sleep(50);  // let it reach the blocking call

  EXPECT_TRUE(TerminateThread(thread, 0x55));
  // TerminateThread returned TRUE only after seeing the thread finished, so this wait is satisfied
  // at once; it checks that waiters on the handle agree.
  EXPECT_EQ(WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0x55u);
  EXPECT_TRUE(state.unwound.load()) << "the thread's stack was not unwound";
  EXPECT_FALSE(state.returned.load()) << "the blocking call returned instead of ending the thread";
  // A finished thread takes the early TRUE return, before a new exit code could be stored or a
  // cancel sent.
  EXPECT_TRUE(TerminateThread(thread, 1)) << "terminating an ended thread";
  CloseHandle(thread);
  CloseHandle(state.started);
}

// Descriptors for the host-call cases. Nothing writes to the pipe or connects to the listener, so
// read, poll and accept on them block until the thread is cancelled.
int g_pipe[2] = {-1, -1};
int g_listener = -1;

class TerminateEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(pipe(g_pipe), 0);
    g_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the host picks a free one and the test cannot collide with another
    // listener.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(g_listener, 1), 0);
  }
};
// Registered during static initialisation, before the tests run; the framework takes ownership of
// the object. The variable exists only to make the call happen at namespace scope.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TerminateEnvironment);

// The values are built before SetUp has opened any descriptor. That works because the lambdas
// capture nothing and read g_pipe and g_listener only when the thread runs them.
INSTANTIATE_TEST_SUITE_P(
    BlockingCalls, TerminateBlocked,
    ::testing::Values(BlockedCase{"WaitForSingleObject",
                                  [] {
                                    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                                    WaitForSingleObject(never, INFINITE);
                                  }},
                      BlockedCase{"WaitForMultipleObjectsWithTimeout",
                                  [] {
                                    HANDLE never[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                                       CreateEventW(nullptr, FALSE, FALSE, nullptr)};
                                    // Ten minutes is far beyond the 3 second grace of
                                    // TerminateThread, so the timeout cannot be what ends the
                                    // wait. The same holds for SleepLong.
                                    WaitForMultipleObjects(2, never, TRUE, 600000);
                                  }},
                      // Waits that never block must still act on a pending termination.
                      BlockedCase{"LoopOfSatisfiedWaits",
                                  [] {
                                    // Manual reset and initially set: no wait consumes the signal,
                                    // so each pass of the loop succeeds immediately.
                                    HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
                                    for (;;) WaitForSingleObject(set, INFINITE);
                                  }},
                      BlockedCase{"LoopOfZeroWaits",
                                  [] {
                                    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                                    for (;;) WaitForSingleObject(never, 0);
                                  }},
                      BlockedCase{"LoopOfShortSleeps",
                                  [] {
                                    for (;;) Sleep(1);
                                  }},
                      BlockedCase{"SleepInfinite", [] { Sleep(INFINITE); }},
                      BlockedCase{"SleepLong", [] { Sleep(600000); }},
                      BlockedCase{"PipeRead",
                                  [] {
                                    char byte;
                                    (void)read(g_pipe[0], &byte, 1);
                                  }},
                      BlockedCase{"SocketAccept", [] { (void)accept(g_listener, nullptr, nullptr); }},
                      BlockedCase{"Poll",
                                  [] {
                                    pollfd fd{g_pipe[0], POLLIN, 0};
                                    (void)poll(&fd, 1, -1);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Threads, TerminateOfASuspendedThreadEndsIt) {
  HANDLE thread =
      CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(5), CREATE_SUSPENDED, nullptr);
  // TerminateThread clears the suspend count so the thread can wake and unwind. The result is 9
  // and not the parameter's 5, since a requested exit code takes precedence in the finish guard.
  EXPECT_TRUE(TerminateThread(thread, 9));
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 9u);
  CloseHandle(thread);
}

TEST(Threads, TerminateOfABusyThreadFailsWithoutEndingTheProcess) {
  static std::atomic<bool> stop;
  stop = false;
  auto routine = [](LPVOID) -> DWORD {
    // The loop has no cancellation point, so a deferred cancel stays pending for as long as it
    // spins.
    while (!stop.load()) {
    }
    Sleep(INFINITE);  // the pending termination ends it here
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
  // Takes the full 3 seconds of grace before giving up with ERROR_TIMEOUT.
  EXPECT_FALSE(TerminateThread(thread, 4));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  // The requested code 4 is stored already, but it is not reported until the thread has finished.
  EXPECT_EQ(code, STILL_ACTIVE);
  // Lets the loop end; the thread then reaches Sleep, where the cancel takes effect and the code
  // becomes 4.
  stop = true;
  ASSERT_EQ(WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 4u);
  CloseHandle(thread);
}

// Burns time without a cancellation point. The empty volatile asm keeps the optimiser from
// dropping the loop.
void Spin(DWORD rounds) {
  for (DWORD i = 0; i < rounds; ++i) __asm__ __volatile__("");
}

TEST(Threads, ClosingHandlesInADestructorWhileATerminationIsPendingIsSafe) {
  // The thread is cancelled while busy; it then leaves its routine normally and
  // a destructor closes a handle. Acting on the termination inside the
  // destructor would end the process.
  static std::atomic<bool> stop;
  stop = false;
  auto routine = [](LPVOID) -> DWORD {
    // A handle kind whose close makes a host call that is a cancellation point.
    struct Device : host::KernelObject {
      // dup(2) supplies a spare descriptor, so the close is a real one and standard error stays
      // open.
      BOOL Close() override { return ::close(::dup(2)) == 0; }
    };
    struct Closer {
      HANDLE device = host::RegisterHandle(std::make_shared<Device>());
      ~Closer() { CloseHandle(device); }
    } closer;
    while (!stop.load()) {
    }
    return 3;
  };
  HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
  EXPECT_FALSE(TerminateThread(thread, 4));  // busy: stays pending
  stop = true;
  ASSERT_EQ(WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  // The routine returns 3, yet 4 is reported: the finish guard checks for a requested exit before
  // it looks at the returned value.
  EXPECT_EQ(code, 4u);
  CloseHandle(thread);
}

TEST(Threads, TerminateRacingWithTheThreadsOwnEndIsSafe) {
  // The thread ends by itself at about the time it is terminated: either
  // code may win, but nothing may crash or hang, and the handle is signalled.
  auto routine = [](LPVOID p) -> DWORD {
    Spin(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)));
    return 7;
  };
  for (DWORD round = 0; round < 300; ++round) {
    // Thread and test spin for lengths with different periods, 30 and 17 rounds, so no pair
    // repeats within 300 rounds. Round 40 gives the thread 10 * 2000 = 20000 spins and the test 6
    // * 1500 = 9000.
    HANDLE thread =
        CreateThread(nullptr, 0, routine, reinterpret_cast<LPVOID>((round % 30) * 2000), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    Spin((round % 17) * 1500);
    TerminateThread(thread, 9);
    ASSERT_EQ(WaitForSingleObject(thread, kSoon), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    // The code is 9 if the request was stored before the finish guard took the kernel lock, and 7
    // if the guard got there first.
    EXPECT_TRUE(code == 7 || code == 9) << code;
    CloseHandle(thread);
  }
}

TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
  static CRITICAL_SECTION cs;
  static LONG plain;
  static LONG volatile counted;
  InitializeCriticalSection(&cs);
  plain = 0;
  counted = 0;
  auto routine = [](LPVOID) -> DWORD {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&cs);
      // The second enter would deadlock if the section were not recursive, and the first leave
      // below must not yet let another thread in.
      EnterCriticalSection(&cs);
      // A plain read and write on purpose: if two threads were ever inside together, increments
      // could be lost and the total would fall short.
      plain = plain + 1;
      LeaveCriticalSection(&cs);
      LeaveCriticalSection(&cs);
      // Done outside the section, so only the interlocked call itself protects this counter.
      InterlockedIncrement(&counted);
    }
    return 0;
  };
  HANDLE threads[4];
  for (auto& t : threads) t = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, 60000), WAIT_OBJECT_0);
  // 4 threads * 20000 rounds = 80000.
  EXPECT_EQ(plain, 80000);
  EXPECT_EQ(counted, 80000);
  EXPECT_EQ(InterlockedDecrement(&counted), 79999);
  // The decrement returns the new value, while the exchange returns the one it replaced, hence
  // 79999 both times.
  EXPECT_EQ(InterlockedExchange(&counted, 5), 79999);
  EXPECT_EQ(counted, 5);
  for (auto t : threads) CloseHandle(t);
  DeleteCriticalSection(&cs);
}

TEST(TickCount, AdvancesWithSleep) {
  DWORD before = GetTickCount();
  Sleep(30);
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
  EXPECT_GE(GetTickCount() - before, 30u);
}

}  // namespace
