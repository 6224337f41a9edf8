/*
 * Drives the device's clock calls end to end: a test sets a time through SetSystemTime and reads
 * it back through GetSystemTime, in this process or in a helper process started on the same root.
 * Tests that set the clock first make a TempDeviceRoot, since the offset they change belongs to
 * the root. The last test uses pure conversions and needs no root.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/device_clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

extern char** environ;

namespace {

using namespace ce;

// Runs the helper with PLOVEN_ROOT set (a fresh process of this device) and
// returns what it printed.
std::string RunHelper(const std::string& root, std::vector<std::string> args) {
  // The shell splits this line. The root is in single quotes and so must hold none itself; the
  // arguments are unquoted and must be plain words.
  std::string command = "PLOVEN_ROOT='" + root + "' " KERNEL_TEST_HELPER;
  for (auto& a : args) command += " " + a;
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms = 0) {
  // The third field, the day of the week, is 0 whatever the date, so a correct day read back must
  // have been computed.
  return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

TEST(DeviceClock, SetSystemTimeMovesOnlyTheOffset) {
  ce::testing::TempDeviceRoot root;
  SYSTEMTIME before;
  GetSystemTime(&before);
  SYSTEMTIME wanted = Time(2008, 12, 31, 23, 59, 40);
  ASSERT_TRUE(SetSystemTime(&wanted));
  SYSTEMTIME now;
  GetSystemTime(&now);
  EXPECT_EQ(now.wYear, 2008);
  EXPECT_EQ(now.wMonth, 12);
  EXPECT_EQ(now.wDay, 31);
  EXPECT_EQ(now.wDayOfWeek, 3);  // a Wednesday
  EXPECT_NE(host::DeviceClockOffsetNs(), 0);

  // The host clock itself is untouched: the offset is nearly host-now − wanted.
  time_t host = time(nullptr);
  EXPECT_GT(host, 1600000000);
}

TEST(DeviceClock, ASecondProcessOfTheDeviceSeesTheOffset) {
  ce::testing::TempDeviceRoot root;
  SYSTEMTIME wanted = Time(2031, 5, 6, 7, 8, 9);
  ASSERT_TRUE(SetSystemTime(&wanted));
  std::string seen = RunHelper(root.Path(), {"gettime"});
  // Eleven characters cover year, month, day and hour. Minutes and seconds are left out because
  // starting the helper takes time.
  EXPECT_EQ(seen.substr(0, 11), "2031 5 6 7 ") << seen;

  EXPECT_EQ(RunHelper(root.Path(), {"settime", "2040", "1", "2", "3", "4", "5"}), "");
  SYSTEMTIME now;
  GetSystemTime(&now);
  EXPECT_EQ(now.wYear, 2040) << "the offset set by another process";
  EXPECT_EQ(now.wMonth, 1);
  EXPECT_EQ(now.wDay, 2);
}

TEST(DeviceClock, EachDeviceRootHasItsOwnOffset) {
  ce::testing::TempDeviceRoot first;
  SYSTEMTIME wanted = Time(2010, 1, 1, 0, 0, 0);
  SetSystemTime(&wanted);
  ce::testing::TempDeviceRoot second;
  SYSTEMTIME now;
  GetSystemTime(&now);
  // The 2010 set on the first root must not show here; a host clock at 2024 or later is assumed.
  EXPECT_GE(now.wYear, 2024);
}

TEST(DeviceClock, InvalidTimesAreRefused) {
  ce::testing::TempDeviceRoot root;
  // Each row breaks one limit: 2009 has no 29 February, 1600 lies before FILETIME's start in 1601,
  // and 2300 lies past 2262, where signed 64-bit nanoseconds since 1970 end.
  const SYSTEMTIME bad[] = {Time(2009, 2, 29, 0, 0, 0),      Time(2009, 13, 1, 0, 0, 0),
                            Time(2009, 1, 0, 0, 0, 0),       Time(2009, 1, 1, 24, 0, 0),
                            Time(2009, 1, 1, 0, 60, 0),      Time(1600, 1, 1, 0, 0, 0),
                            Time(2009, 1, 1, 0, 0, 0, 1000), Time(2300, 1, 1, 0, 0, 0)};
  for (const auto& t : bad) {
    EXPECT_FALSE(SetSystemTime(&t)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(SetSystemTime(nullptr));
  SYSTEMTIME leap = Time(2008, 2, 29, 12, 0, 0);
  EXPECT_TRUE(SetSystemTime(&leap));
}

struct Conversion {
  SYSTEMTIME time;
  // Units of 100 ns since 1601-01-01, so 999 ms adds 9990000.
  ULONGLONG fileTime;
  // Counted from Sunday as 0.
  WORD dayOfWeek;
};

TEST(DeviceClock, FileTimeConversions) {
  const Conversion cases[] = {
      {Time(1601, 1, 1, 0, 0, 0), 0ULL, 1},
      {Time(1970, 1, 1, 0, 0, 0), 116444736000000000ULL, 4},
      {Time(2008, 2, 29, 23, 59, 59, 999), 128488031999990000ULL, 5},
      {Time(2100, 3, 1, 0, 0, 0), 157520160000000000ULL, 1},
  };
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
    ULONGLONG value = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    EXPECT_EQ(value, c.fileTime) << c.time.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.time.wYear;
  }
  // The low words alone would order these two the other way round, so the high word must decide.
  FILETIME a{1, 0}, b{0, 1};
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

}  // namespace
