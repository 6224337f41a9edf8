// Registry reads and writes through the hive file.
#include <benchmark/benchmark.h>

#include "platform/kernel/testing/temp_device_root.h"
#include "platform/registry/registry.h"

namespace {

using namespace ce;

void QueryValue(benchmark::State& state) {
  // Declared first so that it is destroyed last, after the key is closed.
  ce::testing::TempDeviceRoot root;
  HKEY key;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\HTTPD", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  DWORD one = 1;
  RegSetValueExW(key, u"IsEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  // The set-up above is not timed. Each round still takes the file lock and checks the hive's
  // identity, but an unchanged file is not parsed again.
  for (auto _ : state) {
    // The size goes in as the buffer's length and comes back as the data's, so it is set anew each
    // round.
    DWORD value = 0, size = 4;
    benchmark::DoNotOptimize(
        RegQueryValueExW(key, u"IsEnabled", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
  }
  RegCloseKey(key);
}
BENCHMARK(QueryValue);

// A write rewrites the whole hive (fsync included), here one of 100 values.
void SetValue(benchmark::State& state) {
  ce::testing::TempDeviceRoot root;
  HKEY key;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\ENDS4ISA1\\Parms\\TcpIp", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  // Each of these calls writes the hive too, but before the timed loop.
  for (int i = 0; i < 100; ++i) {
    std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
  }
  DWORD n = 0;
  for (auto _ : state) {
    // Gives every round different data to store.
    ++n;
    RegSetValueExW(key, u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
  }
  RegCloseKey(key);
}
BENCHMARK(SetValue);

}  // namespace

BENCHMARK_MAIN();
