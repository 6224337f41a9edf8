/*
 * Tests the parsing of window messages and the two refusals of RunHostCommand that need no running
 * device. Their exit codes, 2 and 1, show which check came first.
 */
#include "device/host_commands.h"

#include <gtest/gtest.h>

#include "device/test_folder.h"

namespace device {
namespace {

TEST(HostCommands, MessageNamesAndNumbers) {
  struct Case {
    const char* text;
    bool ok;
    unsigned value;
  };
  // 0x600 and 1536 are the same number in two notations; 0x10000 is the first value above the
  // range.
  const Case cases[] = {
      {"WM_CLOSE", true, 0x10}, {"wm_close", true, 0x10}, {"WM_DEVICECHANGE", true, 0x219},
      {"0x600", true, 0x600},   {"1536", true, 1536},     {"WM_NOPE", false, 0},
      {"0x10000", false, 0},    {"-1", false, 0},         {"", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects this value, so a success that leaves the output unwritten is noticed.
    unsigned value = 0xDEAD;
    EXPECT_EQ(ParseMessage(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(HostCommands, UnknownCommandIsRefusedBeforeLookingForTheDevice) {
  testing::TestFolder root;
  ::testing::internal::CaptureStderr();
  // The folder has no device either, so looking for one first would have given 1.
  int code = RunHostCommand(root.path(), {"reboot"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find("unknown command 'reboot'"), std::string::npos) << err;
}

TEST(HostCommands, NoRunningDeviceIsAClearError) {
  testing::TestFolder root;
  ::testing::internal::CaptureStderr();
  // The arguments are valid, so only the missing lock holder can cause the error.
  int code = RunHostCommand(root.path(), {"post", "KSPOOLER", "WM_CLOSE"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("no device runs on " + root.path()), std::string::npos) << err;
}

}  // namespace
}  // namespace device
