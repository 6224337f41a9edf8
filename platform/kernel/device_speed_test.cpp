// The device's own clocks and waits at a speed above 1, and what stays
// host time.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kernel/device_clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace {

using namespace ce;
using Host = std::chrono::steady_clock;

constexpr double kSpeed = 20;

// Sets this process's device speed for one test and puts it back.
class DeviceSpeed : public ::testing::Test {
 protected:
  DeviceSpeed() { host::StartDeviceClock(kSpeed); }
  ~DeviceSpeed() override { host::SetDeviceSpeed(1.0); }
  ce::testing::TempDeviceRoot root_;
};

double HostMsOf(const std::function<void()>& call) {
  const auto start = Host::now();
  call();
  return std::chrono::duration<double, std::milli>(Host::now() - start).count();
}

// Device waits of 600 ms last 30 ms of host time at speed 20: at least that,
// and (generously, for a loaded machine) well under what they would at speed 1.
TEST_F(DeviceSpeed, WaitsAndSleepsLastTheirDeviceTime) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE events[2] = {event, event};
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"Sleep", [] { Sleep(600); }},
      {"WaitForSingleObject", [&] { EXPECT_EQ(WaitForSingleObject(event, 600), WAIT_TIMEOUT); }},
      {"WaitForMultipleObjects",
       [&] { EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 600), WAIT_TIMEOUT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double ms = HostMsOf(c.call);
    EXPECT_GE(ms, 600 / kSpeed - 1);
    EXPECT_LT(ms, 400);
  }
  CloseHandle(event);
}

// The tick count and the system time advance 20 device milliseconds per
// host millisecond, and a file written now carries the device's time.
TEST_F(DeviceSpeed, TickCountSystemTimeAndFileTimesRunAtTheSpeed) {
  auto deviceMs = [] {
    SYSTEMTIME t;
    GetSystemTime(&t);
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    return host::UnixNsFromFileTime(f) / 1'000'000;
  };
  const DWORD tick0 = GetTickCount();
  const long long system0 = deviceMs();
  const auto host0 = Host::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double hostMs = std::chrono::duration<double, std::milli>(Host::now() - host0).count();
  const double ticks = GetTickCount() - tick0;
  const double system = double(deviceMs() - system0);
  EXPECT_GT(ticks, hostMs * kSpeed * 0.9);
  EXPECT_LT(ticks, hostMs * kSpeed * 1.1 + 50);
  EXPECT_GT(system, hostMs * kSpeed * 0.9);
  EXPECT_LT(system, hostMs * kSpeed * 1.1 + 50);

  // The write lies between two readings of the system time (however long the
  // host keeps this thread from the second), give or take the file system's
  // coarse time stamps.
  const std::string path = root_.Path() + "/objstore/written.txt";
  const long long before = deviceMs();
  std::ofstream(path) << "x";
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  const long long after = deviceMs();
  const long long mtime =
      host::UnixNsFromFileTime(host::DeviceFileTimeFromHost(
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec)) /
      1'000'000;
  EXPECT_GE(mtime, before - 200) << "the file's device time against GetSystemTime";
  EXPECT_LE(mtime, after + 200) << "the file's device time against GetSystemTime";
  EXPECT_NEAR(double(host::HostFromDeviceNs(host::DeviceFromHostNs(1'700'000'000'000'000'000LL))), 1.7e18,
              100.0);
}

// SetSystemTime at speed 20 sets the time asked for, which then runs on at
// the speed; a boot of the device (StartDeviceClock) goes on from it.
TEST_F(DeviceSpeed, SetSystemTimeHoldsAtTheSpeedAndAcrossABoot) {
  SYSTEMTIME wanted{2030, 6, 0, 15, 12, 0, 0, 0};
  ASSERT_TRUE(SetSystemTime(&wanted));
  SYSTEMTIME now;
  GetSystemTime(&now);
  EXPECT_EQ(now.wYear, 2030);
  EXPECT_EQ(now.wHour, 12);
  EXPECT_EQ(now.wMinute, 0);
  host::StartDeviceClock(1.0);
  GetSystemTime(&now);
  EXPECT_EQ(now.wHour, 12);
  EXPECT_EQ(now.wMinute, 0) << "the device's time after a boot at another speed";
}

}  // namespace
