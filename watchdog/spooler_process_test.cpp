// The watchdog against the real spooler program, as two processes of one
// device: started at the window check, found by its window, stopped with
// WM_CLOSE. Each test needs a process of its own (as ctest runs them): the
// window system of a process stays with the first device root it met.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "watchdog/liveness.h"
#include "watchdog/spooler_control.h"
#include "watchdog/watchdog_fixture.h"
#include "watchdog/watchdog_log.h"
#include "watchdog/wd_window.h"

namespace wd {
namespace {

class SpoolerProcessTest : public testing::WatchdogTest {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(KSPOOLER_PROGRAM, root_.ObjectStore() + "/ResidentFlash/KSpooler.exe");
  }
  void TearDown() override {
    if (piSpooler.hProcess != nullptr) {
      ce::TerminateProcess(piSpooler.hProcess, 0);
      ce::WaitForSingleObject(piSpooler.hProcess, 10000);
      ce::CloseHandle(piSpooler.hProcess);
      if (piSpooler.hThread != nullptr) ce::CloseHandle(piSpooler.hThread);
      piSpooler = ce::PROCESS_INFORMATION{};
    }
  }
  static bool WaitForSpoolerWindow() {
    for (int i = 0; i < 3000; ++i) {
      if (IsSpoolerWindowPresent()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> SpoolerLogEntries() const {
    std::vector<std::string> entries;
    std::istringstream in(ReadFile("KSPOOLER.LOG"));
    for (std::string line; std::getline(in, line);) {
      entries.push_back(line.size() > 25 ? line.substr(0, 4) + "|" + line.substr(25) : line);
    }
    return entries;
  }
};

TEST_F(SpoolerProcessTest, StartsTheSpoolerOnceAndStopsItWithTheCloseMessage) {
  nTick = 10;
  RunTick();
  ASSERT_NE(piSpooler.hProcess, nullptr) << (LogEntries().empty() ? "" : LogEntries()[0]);
  ASSERT_TRUE(WaitForSpoolerWindow());
  const ce::HANDLE started = piSpooler.hProcess;
  nTick = 20;
  RunTick();
  EXPECT_EQ(piSpooler.hProcess, started) << "a second spooler was started";

  StopSpooler();
  ce::DWORD exitCode = ce::STILL_ACTIVE;
  EXPECT_TRUE(ce::GetExitCodeProcess(piSpooler.hProcess, &exitCode));
  EXPECT_NE(exitCode, ce::STILL_ACTIVE);
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"SNDM|Send message to window KSPOOLER"}));

  std::vector<std::string> spooler = SpoolerLogEntries();
  // The COM1 and UDP threads log their end when they see the stop flag
  // before they are ended by force; whether they do is a matter of timing.
  std::erase(spooler, std::string("COM1|EXIT"));
  std::erase(spooler, std::string("ERR |Exit Thread ListenUDP3835Proc"));
  const std::vector<std::string> shutdown = {
      "EXIT|" + Cp1251("завершение 1"),
      "EXIT|hSOCK_TCP_9100_SRVThread",
      "EXIT|hSOCK_TCP_3851_SRVThread",
      "EXIT|hSOCK_UDP_SRVThread",
      "EXIT|hCOM1Thread",
      "EXIT|" + Cp1251("завершение 2"),
  };
  // The watchdog ends the process right after the close message was handled,
  // so the entry point's last line ("ERR " "Exit KSPOOLER") may or may not
  // have been written by then.
  const auto first = std::find(spooler.begin(), spooler.end(), shutdown.front());
  ASSERT_NE(first, spooler.end());
  const std::vector<std::string> tail(first, spooler.end());
  ASSERT_GE(tail.size(), shutdown.size());
  EXPECT_EQ(std::vector<std::string>(tail.begin(), tail.begin() + static_cast<long>(shutdown.size())),
            shutdown);
  if (tail.size() > shutdown.size()) {
    EXPECT_EQ(tail.size(), shutdown.size() + 1);
    EXPECT_EQ(tail.back(), "ERR |Exit KSPOOLER");
  }
}

// A spooler that hangs (stopped, its window no longer answering) after its
// last liveness write three minutes ago: the liveness check of tick 120 logs
// "ZAVS" with reason 1 (stale; 2 across the hour), the close message times
// out, the process is ended, and the window check of tick 121 starts a
// fresh spooler.
TEST_F(SpoolerProcessTest, HungSpoolerIsReplaced) {
  nTick = 10;
  RunTick();
  ASSERT_NE(piSpooler.hProcess, nullptr);
  ASSERT_TRUE(WaitForSpoolerWindow());
  const ce::HANDLE hung = piSpooler.hProcess;
  const ce::DWORD hungId = piSpooler.dwProcessId;
  ASSERT_EQ(kill(static_cast<pid_t>(piSpooler.dwProcessId), SIGSTOP), 0);
  // The check compares minutes only: with the device clock in the middle of
  // an hour the file's minute and the check's stay in one hour, whenever the
  // test runs.
  ce::SYSTEMTIME midHour;
  ce::GetSystemTime(&midHour);
  midHour.wMinute = 30;
  ASSERT_TRUE(ce::SetSystemTime(&midHour));

  // The file times of the device follow its clock, so a clock moved forward
  // would move the file's time with it; the last write is set back instead.
  const std::string liveness = root_.ObjectStore() + "/KSpooler.liv";
  WriteFile("KSpooler.liv", "1");
  std::filesystem::last_write_time(liveness,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(3));
  ce::WIN32_FIND_DATAW found;
  ce::HANDLE find = ce::FindFirstFileW(kLivenessPath, &found);
  ASSERT_NE(find, ce::INVALID_HANDLE_VALUE);
  ce::FindClose(find);
  ce::SYSTEMTIME written;
  ASSERT_TRUE(ce::FileTimeToSystemTime(&found.ftLastWriteTime, &written));

  nTick = 119;
  RunTick();
  const std::vector<std::string> log = LogEntries();
  ASSERT_FALSE(log.empty());
  ce::SYSTEMTIME now;
  ce::GetSystemTime(&now);
  // The check ran within the last few seconds: its minute is now's, or the
  // one before when a minute began since.
  // Reason 1 (stale), or 2 when the hour turned since the write (58 → 1).
  auto line = [&](unsigned minute) {
    const unsigned reason = minute < written.wMinute ? 2 : 1;
    return "ZAVS|" + std::to_string(minute) + " " + std::to_string(reason) + " " +
           std::to_string(written.wMinute);
  };
  EXPECT_TRUE(log.front() == line(now.wMinute) || log.front() == line((now.wMinute + 59) % 60))
      << log.front();
  ce::DWORD exitCode = ce::STILL_ACTIVE;
  EXPECT_TRUE(ce::GetExitCodeProcess(hung, &exitCode));
  EXPECT_NE(exitCode, ce::STILL_ACTIVE) << "the hung spooler was ended";

  nTick = 120;
  RunTick();
  ASSERT_NE(piSpooler.hProcess, nullptr);
  EXPECT_NE(piSpooler.dwProcessId, hungId);
  EXPECT_TRUE(WaitForSpoolerWindow()) << "a fresh spooler runs";
}

}  // namespace
}  // namespace wd
