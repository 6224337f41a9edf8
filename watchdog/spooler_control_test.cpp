/*
 * Exercises the window search, the start and the bounded stop inside one process, with a helper
 * window standing in for the spooler. The helper's thread creates the window and then blocks on an
 * event, so messages sent from other threads stay unanswered until the helper is destroyed. Tests
 * of the start go through RunTick and set nTick first to choose which tick runs.
 */
#include "watchdog/spooler_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "watchdog/watchdog_fixture.h"
#include "watchdog/wd_window.h"

namespace wd {
namespace {

ce::LRESULT PlainWndProc(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) {
  return ce::DefWindowProcW(window, message, wParam, lParam);
}

// A window "KSPOOLER" on a thread of its own that never pumps its messages,
// as a hung spooler.
class HungSpooler {
 public:
  HungSpooler() {
    // The static runs the registration once per process, since registering the same class name
    // again would fail for the second helper.
    static const bool registered = [] {
      ce::WNDCLASSW windowClass{};
      windowClass.lpfnWndProc = PlainWndProc;
      windowClass.lpszClassName = kSpoolerWindow;
      return ce::RegisterClassW(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    release_ = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
    std::promise<ce::HWND> created;
    std::future<ce::HWND> window = created.get_future();
    // A window belongs to the thread that creates it, so creation and DestroyWindow both happen in
    // here.
    thread_ = std::thread([this, &created] {
      ce::HWND hwnd = ce::CreateWindowExW(0, kSpoolerWindow, kSpoolerWindow, ce::WS_VISIBLE, 0, 0, 128, 64,
                                          nullptr, nullptr, nullptr, nullptr);
      created.set_value(hwnd);
      ce::WaitForSingleObject(release_, ce::INFINITE);
      ce::DestroyWindow(hwnd);
    });
    // Blocks until the other thread has created its window, so a test can search for it right
    // after construction.
    window_ = window.get();
  }
  // The event has to be set before the join, because the thread waits on it without a timeout; the
  // handle is closed only when nobody waits on it any more.
  ~HungSpooler() {
    ce::SetEvent(release_);
    thread_.join();
    ce::CloseHandle(release_);
  }
  ce::HWND window() const { return window_; }

 private:
  ce::HANDLE release_ = nullptr;
  ce::HWND window_ = nullptr;
  std::thread thread_;
};

class SpoolerControlTest : public testing::WatchdogTest {};

TEST_F(SpoolerControlTest, CloseWaitIsBoundedForASpoolerThatDoesNotAnswer) {
  HungSpooler spooler;
  ASSERT_NE(spooler.window(), nullptr);
  // Far below the 60 seconds allowed further down, so a slow machine does not fail the test.
  timings.closeWaitMs = 200;
  std::future<void> stop = std::async(std::launch::async, [] { StopSpooler(); });
  EXPECT_EQ(stop.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the watchdog hangs too";
  stop.wait();
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"SNDM|Send message to window KSPOOLER",
                                                    "ERR |KSPOOLER did not handle the close message"}));
}

TEST_F(SpoolerControlTest, WindowCheckFindsTheSpoolerByItsTitle) {
  EXPECT_FALSE(IsSpoolerWindowPresent());
  HungSpooler spooler;
  EXPECT_TRUE(IsSpoolerWindowPresent());
}

TEST_F(SpoolerControlTest, MissingSpoolerIsStartedAtTheWindowCheck) {
  // RunTick increments first: 10 becomes 11, and 11 % 10 == 1 selects the window check. Later 12
  // becomes 13, which selects nothing.
  nTick = 10;
  RunTick();
  // The fresh device root holds no spooler program, hence error 2, file not found.
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"ERR |Start KSpooler Error = 2"}));
  nTick = 12;
  RunTick();
  EXPECT_EQ(LogEntries().size(), 1u) << "only ticks 1, 11, 21, ... check the window";
}

TEST_F(SpoolerControlTest, RunningSpoolerIsNotStartedAgain) {
  HungSpooler spooler;
  nTick = 20;
  RunTick();
  EXPECT_TRUE(LogEntries().empty());
}

}  // namespace
}  // namespace wd
