// Costs of the window manager's calls on a device of two processes: this
// one (with the broker) and a window_test_peer.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/kernel/testing/temp_device_root.h"
#include "platform/window/window.h"
#include "platform/window/window_broker.h"

extern char** environ;

namespace {

using namespace ce;

constexpr UINT kTwiceAndOne = WM_USER + 1;
constexpr UINT kRecordCount = WM_USER + 5;

// Answers WM_USER with wParam itself, so the own-thread benchmark times the call and hardly any
// handler work.
LRESULT LocalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) return static_cast<LRESULT>(wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

// Order matters: the broker is up before the peer is spawned, and the destructor body kills and
// reaps the peer before the members go, the broker first and then the folder it runs in.
struct Device {
  Device() {
    broker = host::WindowBroker::Start(root.Path() + "/run").broker;
    // The peer gets this one variable as its whole environment.
    std::vector<std::string> env{"PLOVEN_ROOT=" + root.Path()};
    std::vector<char*> envp{env[0].data(), nullptr};
    std::string program = WINDOW_TEST_PEER;
    std::string title = "BENCHPEER";
    std::vector<char*> argv{program.data(), title.data(), nullptr};
    posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    // posix_spawn returns before the peer has a window, so look for it by title: 2000 tries 5 ms
    // apart give it about 10 seconds, after which peer stays null.
    for (int i = 0; i < 2000 && !(peer = FindWindowW(nullptr, u"BENCHPEER")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = LocalProc;
    wc.lpszClassName = u"BENCH";
    RegisterClassW(&wc);
    local = CreateWindowExW(0, u"BENCH", u"BENCH", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  ~Device() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  testing::TempDeviceRoot root;
  std::unique_ptr<host::WindowBroker> broker;
  pid_t pid = -1;
  HWND peer = nullptr;
  HWND local = nullptr;
};

// Destroyed at exit, which ends the peer.
Device& TheDevice() {
  static Device device;
  return device;
}

void BM_SendMessageOwnThread(benchmark::State& state) {
  HWND w = TheDevice().local;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(w, WM_USER, 1, 0));
}
BENCHMARK(BM_SendMessageOwnThread);

void BM_SendMessageOtherProcess(benchmark::State& state) {
  HWND w = TheDevice().peer;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(w, kTwiceAndOne, 1, 0));
}
// The waiting is on another process, so real time is measured; this thread's CPU time would leave
// it out.
BENCHMARK(BM_SendMessageOtherProcess)->UseRealTime();

// A burst of posts, then one send that waits until the peer has seen them.
void BM_PostMessageOtherProcess(benchmark::State& state) {
  HWND w = TheDevice().peer;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) PostMessageW(w, WM_USER + 4, static_cast<WPARAM>(i), 0);
    benchmark::DoNotOptimize(SendMessageW(w, kRecordCount, 0, 0));
  }
  // The 100 posts of an iteration are the items; the closing send adds to the time but not to the
  // count.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_PostMessageOtherProcess)->UseRealTime();

void BM_FindWindow(benchmark::State& state) {
  // Builds the device before the timed loop, so that starting the broker and the peer is not
  // measured.
  TheDevice();
  for (auto _ : state) benchmark::DoNotOptimize(FindWindowW(nullptr, u"BENCHPEER"));
}
BENCHMARK(BM_FindWindow)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
