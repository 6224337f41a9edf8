/*
 * Sends messages straight to the window procedure, without a window or a loop, and calls RunTick
 * by hand in place of the timer.
 */
#include "watchdog/wd_window.h"

#include <gtest/gtest.h>

#include "watchdog/watchdog_fixture.h"

namespace wd {
namespace {

class WatchdogWindowTest : public testing::WatchdogTest {
 protected:
  // The flag is global and could still be set by an earlier test.
  void SetUp() override { bUpdateRequest = false; }
};

TEST_F(WatchdogWindowTest, SeveralMediumChangesGiveOneUpdateCheck) {
  WriteFile("ResidentFlash/KSpooler.exe", "program");
  EXPECT_EQ(WatchdogWndProc(nullptr, ce::WM_DEVICECHANGE, ce::DBT_DEVICEARRIVAL, 0), 1);
  EXPECT_EQ(WatchdogWndProc(nullptr, ce::WM_DEVICECHANGE, ce::DBT_DEVICEREMOVECOMPLETE, 0), 1);
  EXPECT_TRUE(LogEntries().empty()) << "the check waits for the timer";
  // The two calls run as ticks 4 and 5, which trigger neither the liveness nor the window check,
  // so the log shows the update check alone.
  nTick = 3;
  RunTick();
  const std::vector<std::string> entries = LogEntries();
  ASSERT_EQ(entries.size(), 2u) << "LENA and APPT once, no medium copy";
  EXPECT_EQ(entries[0], "LENA|\\ResidentFlash\\KSpooler size=7");
  EXPECT_EQ(entries[1].substr(0, 5), "APPT|");
  RunTick();
  EXPECT_EQ(LogEntries().size(), 2u) << "the request was consumed";
}

TEST_F(WatchdogWindowTest, IgnoredMessagesAnswerOne) {
  for (ce::UINT message : {ce::WM_ERASEBKGND, ce::WM_SETTINGCHANGE, ce::WM_SETCURSOR, ce::WM_MOUSEMOVE}) {
    EXPECT_EQ(WatchdogWndProc(nullptr, message, 0, 0), 1) << message;
  }
  EXPECT_TRUE(LogEntries().empty());
}

}  // namespace
}  // namespace wd
