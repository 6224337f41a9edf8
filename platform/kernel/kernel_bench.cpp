// Costs of the kernel calls the drivers make often.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace {

using namespace ce;

// One SetEvent → wake → SetEvent back: the hand-over between a driver's
// interrupt thread and its worker.
void EventPingPong(benchmark::State& state) {
  // Static because the partner's lambda captures nothing, as CreateThread takes a plain function
  // pointer.
  static HANDLE ping, pong;
  static std::atomic<bool> stop;
  ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The library may call this function several times, and the static would still be true from the
  // last run.
  stop = false;
  HANDLE partner = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop) SetEvent(pong);
        return 0;
      },
      nullptr, 0, nullptr);
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  // Must come before the last ping. The partner reads stop only after waking, so in the other
  // order it could answer, wait again and never end.
  stop = true;
  SetEvent(ping);
  WaitForSingleObject(partner, INFINITE);
  CloseHandle(partner);
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(EventPingPong);

void WaitOnSignalledEvent(benchmark::State& state) {
  // Manual-reset and set from the start, so each wait succeeds without a SetEvent inside the timed
  // loop.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(event, 0));
  CloseHandle(event);
}
BENCHMARK(WaitOnSignalledEvent);

void SystemTime(benchmark::State& state) {
  // The clock offset is kept in the device root, so a temporary one is used.
  ce::testing::TempDeviceRoot root;
  SYSTEMTIME t;
  for (auto _ : state) {
    GetSystemTime(&t);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(SystemTime);

void TickCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GetTickCount());
}
BENCHMARK(TickCount);

}  // namespace

BENCHMARK_MAIN();
