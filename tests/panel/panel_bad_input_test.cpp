// Bad input at the front panel of a booted device: the button pressed and
// released every 10 ms, held through a job, the menu opened during a job,
// the lid opened under the menu, a key flood, the menu left open for an
// hour of device time, jobs that arrive while the menu is open. Whatever
// the panel does with such input, the spooler runs on as the process the
// device started, every job prints once, and CFG.ini keeps every setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/device_clock.h"
#include "tests/panel/front_panel.h"

namespace panel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boot_test::WaitFor;

// A receipt of numbered lines; its last line is NAME-END.
std::string Receipt(const std::string& name, int lines) {
  std::string job;
  for (int i = 1; i <= lines; ++i) job += name + " line " + std::to_string(i) + "\r\n";
  return job + name + "-END\r\n";
}

// "Привет" in code page 866 after an escape sequence, which makes the job
// read code page 866.
std::string Cp866Greeting(const std::string& name) {
  return "\x1b"
         "E\x8F\xE0\xA8\xA2\xA5\xE2 " +
         name + "\r\n";
}

class FrontPanelBadInput : public FrontPanel {
 protected:
  bool JobPrinting() const { return fs::exists(device.ObjectStore("ResidentFlash/LastDoc.txt")); }
  int JobsWaiting() const {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(device.ObjectStore("ResidentFlash/KSPOOL/IN"), ec))
      n += entry.path().extension() == ".f";
    return n;
  }
  // Each named receipt printed, and exactly once.
  void ExpectPrintedOnce(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      WaitForPrinted(name + "-END");
      EXPECT_EQ(TimesPrinted(name + "-END"), 1) << name;
    }
  }
};

// Jobs that reach the spool while the menu is open wait and print after it,
// each as what it is: the job that came first reads code page 866, the
// settings report that came after it Windows-1251 (the report is marked as
// the menu's own in its spool entry, not by a flag that the job printed
// before it would take).
TEST_F(FrontPanelBadInput, JobsSentDuringTheMenuPrintAfterItAndTheReportAsTheMenusOwn) {
  Boot();
  WaitForPaperAtRest();
  Key("MENU");
  ExpectScreen(TopLevel(kRussianTop, false, 0), "queued-menu");
  SendJob(Cp866Greeting("BEFORE"));
  ASSERT_TRUE(WaitFor([&] { return JobsWaiting() == 1; }, 60s, "the job in the spool"));
  for (int i = 1; i <= 8; ++i) {
    Key("{Down}");
    ExpectScreen(TopLevel(kRussianTop, false, i), "queued-top");
  }
  EXPECT_EQ(TimesPrinted("BEFORE"), 0) << "printed while the menu was open";
  EXPECT_EQ(JobsWaiting(), 1);
  Key("{Enter}");  // "Печать текущих настроек": the report, and the menu closes
  ASSERT_TRUE(WaitForPrinted("LANGUAGE=RUSSIAN"));
  SendJob(Cp866Greeting("AFTER"));
  ASSERT_TRUE(WaitForPrinted("AFTER"));

  std::vector<PrintedJob> jobs;
  for (const PrintedJob& job : PrintedJobs())
    if (job.number != 0) jobs.push_back(job);  // the start-up page and feeds have no number
  ASSERT_GE(jobs.size(), 3u);
  const PrintedJob& before = jobs[jobs.size() - 3];
  const PrintedJob& report = jobs[jobs.size() - 2];
  const PrintedJob& after = jobs[jobs.size() - 1];
  EXPECT_EQ(before.text, "Привет BEFORE");
  EXPECT_NE(report.text.find("Текущие настройки:"), std::string::npos) << report.text;
  EXPECT_NE(report.text.find("Скорость=115200"), std::string::npos) << report.text;
  EXPECT_EQ(after.text, "Привет AFTER");
  EXPECT_LT(before.number, report.number);
  EXPECT_LT(report.number, after.number);
  EXPECT_EQ(TimesPrinted("BEFORE"), 1);
  ExpectSpoolerUnharmed();
}

// A bouncing or hammered button. The button is read every 100 ms, so 20 s
// give the readings some 200 chances against 2,000 presses, every phase of
// the presses against the readings; a minute would repeat the same. What
// the readings make of it (feeds, or a menu walked at random) is not the
// point: nothing may crash, be lost or be written half.
TEST_F(FrontPanelBadInput, TheButtonPressedAndReleasedEvery10MsForTwentySeconds) {
  Boot();
  WaitForPaperAtRest();
  std::atomic<int> presses{0}, refused{0};
  {
    std::jthread hand([&] {
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < end) {
        refused += !PanelSocket("button press");
        std::this_thread::sleep_for(10ms);
        refused += !PanelSocket("button release");
        std::this_thread::sleep_for(10ms);
        ++presses;
      }
    });
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(5s);
      SendJob(Receipt("TOGGLED-" + std::to_string(i), 5));
    }
  }
  ASSERT_TRUE(PanelSocket("button release"));
  EXPECT_EQ(refused, 0);
  EXPECT_GT(presses, 200) << "the presses came too slowly to be a test";
  const bool menuOpen = MenuShown();
  if (menuOpen) LeaveMenu();
  ExpectPrintedOnce({"TOGGLED-0", "TOGGLED-1", "TOGGLED-2"});
  ExpectSpoolerUnharmed();
  int panelJobs = 0;  // the feeds and form feeds of the button: jobs without a spool number
  for (const PrintedJob& job : PrintedJobs()) panelJobs += job.number == 0;
  std::cout << "[ info ] " << presses << " presses: " << panelJobs << " feeds by the button; the menu "
            << (menuOpen ? "was" : "was not") << " open at the end\n";

  // The button still works: a short press feeds.
  WaitForPaperAtRest();
  long lines0 = 0, lines1 = 0, pieces = 0;
  PaperCounts(&lines0, &pieces);
  ShortPress();
  EXPECT_TRUE(WaitFor(
      [&] {
        PaperCounts(&lines1, &pieces);
        return lines1 > lines0;
      },
      60s, "a feed after the presses"));
}

// Held from before a job until after it: the hold opens the menu during the
// job, and held on it chooses entries until the job is done and the menu
// can be left with a form feed. The job prints whole and once.
TEST_F(FrontPanelBadInput, TheButtonHeldThroughAJob) {
  Boot();
  WaitForPaperAtRest();
  SendJob(Receipt("HELD", 1500));
  ASSERT_TRUE(WaitFor([&] { return JobPrinting(); }, 60s, "the job printing"));
  ASSERT_TRUE(PanelSocket("button press"));
  const bool printed = WaitForPrinted("HELD-END", 300s);
  // Held a little longer than the job: the menu's hold check sees it.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(PanelSocket("button release"));
  ASSERT_TRUE(printed);
  if (MenuShown()) LeaveMenu();
  ExpectPrintedOnce({"HELD"});
  SendJob(Receipt("NEXT", 2));
  ExpectPrintedOnce({"NEXT"});
  ExpectSpoolerUnharmed();
}

// The menu opened by keys while a job prints: the job goes on, its end
// leaves the menu's screen alone, and a job sent meanwhile waits.
TEST_F(FrontPanelBadInput, TheMenuOpenedDuringAJob) {
  Boot();
  WaitForPaperAtRest();
  const std::string ini = Ini();
  SendJob(Receipt("DURING", 1500));
  ASSERT_TRUE(WaitFor([&] { return JobPrinting(); }, 60s, "the job printing"));
  Key("MENU");
  ExpectScreen(TopLevel(kRussianTop, false, 0), "during-menu");
  Key("{Down}");
  ExpectScreen(TopLevel(kRussianTop, false, 1), "during-down");
  ASSERT_TRUE(WaitForPrinted("DURING-END", 300s));
  ASSERT_TRUE(WaitFor([&] { return !JobPrinting(); }, 60s, "the end of the job"));
  ExpectScreen(TopLevel(kRussianTop, false, 1), "during-job-ended");
  SendJob(Receipt("WAITED", 2));
  ASSERT_TRUE(WaitFor([&] { return JobsWaiting() == 1; }, 60s, "the job in the spool"));
  Key("{Down}");
  ExpectScreen(TopLevel(kRussianTop, false, 2), "during-down-2");
  EXPECT_EQ(TimesPrinted("WAITED"), 0) << "printed while the menu was open";
  LeaveMenu();
  ExpectPrintedOnce({"DURING", "WAITED"});
  ExpectSpoolerUnharmed();
  EXPECT_EQ(IniValue(Ini(), "LANG"), IniValue(ini, "LANG"));
}

// The lid opened under the menu: the menu keeps the screen and the keys
// (no status text is drawn over it), and the job sent meanwhile waits until
// the menu is closed and the lid too.
TEST_F(FrontPanelBadInput, TheLidOpenedWhileTheMenuIsUp) {
  Boot();
  WaitForPaperAtRest();
  Key("MENU");
  ExpectScreen(TopLevel(kRussianTop, false, 0), "lid-menu");
  const std::size_t inMenu = DebugLogSize();
  Panel({"lid", "open"});
  Key("{Down}");
  ExpectScreen(TopLevel(kRussianTop, false, 1), "lid-down");
  SendJob(Receipt("LID", 2));
  ASSERT_TRUE(WaitFor([&] { return JobsWaiting() == 1; }, 60s, "the job in the spool"));
  Key("{Down}");
  ExpectScreen(TopLevel(kRussianTop, false, 2), "lid-down-2");
  EXPECT_EQ(StatusShown(inMenu), std::vector<std::string>{}) << "drawn over the menu";
  const std::size_t left = DebugLogSize();
  LeaveMenu();
  // The state check after the menu finds the lid open: the job stays.
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto shown = StatusShown(left);
        return std::find(shown.begin(), shown.end(), "ОТКРЫТА КРЫШКА !") != shown.end();
      },
      60s, "the lid open on the status line"));
  EXPECT_EQ(TimesPrinted("LID"), 0) << "printed with the lid open";
  EXPECT_EQ(JobsWaiting(), 1);
  Panel({"lid", "closed"});
  ExpectPrintedOnce({"LID"});
  ExpectSpoolerUnharmed();
}

// A thousand keys in one burst, in the menu and outside it: the key buffer
// keeps its bounds, the menu flooded with navigation keys and digits still
// reads single keys, and MENU is still seen after a flood outside it. (The
// word is watched only from an empty buffer: after stray digits the first
// M empties it, so the word is typed twice.)
TEST_F(FrontPanelBadInput, AThousandKeysInABurst) {
  Boot();
  const std::string ini = Ini();
  Key("MENU");
  ExpectScreen(TopLevel(kRussianTop, false, 0), "flood-menu");
  std::string flood;  // eight keys a round
  for (int i = 0; i < 125; ++i) flood += "12{Down}34{Up}5.";
  Key(flood);
  EXPECT_TRUE(MenuShown());
  LeaveMenu();

  Key(flood);
  Key("MENUMENU");
  ExpectScreen(TopLevel(kRussianTop, false, 0), "flood-menu-again");
  Key("{Down}");
  ExpectScreen(TopLevel(kRussianTop, false, 1), "flood-down");
  LeaveMenu();
  SendJob(Receipt("FLOOD", 2));
  ExpectPrintedOnce({"FLOOD"});
  ExpectSpoolerUnharmed();
  for (const char* key : {"LANG", "IPADDRESS", "IPMASKA", "IPGATE", "DHCP", "CUTSHEETFEEDERMODE"})
    EXPECT_EQ(IniValue(Ini(), key), IniValue(ini, key)) << key;
}

// An hour of device time with the menu open, at --speed 20 (three minutes
// of host time): the menu keeps the liveness file fresh by the watchdog's
// own rule (written in the current or the previous minute) all along, the
// watchdog never stops the spooler, and the job sent at the start prints
// when the menu is left. The menu writes the file every 300 button
// readings, and each reading's host time counts `speed` times over in
// device time: at --speed 60 the file was already 60 s old between writes
// on a loaded machine, at 20 it stays near 40 s.
TEST_F(FrontPanelBadInput, TheMenuLeftOpenForAnHour) {
  constexpr double kSpeed = 20;
  Boot({"--speed", std::to_string(kSpeed)});
  // This process reads the device's clock at the device's speed.
  ce::host::SetDeviceSpeed(kSpeed);
  struct HostSpeedAgain {
    ~HostSpeedAgain() { ce::host::SetDeviceSpeed(1); }
  } hostSpeedAgain;
  Key("MENU");
  ExpectScreen(TopLevel(kRussianTop, false, 0), "hour-menu");
  SendJob(Receipt("HOUR", 2));
  ASSERT_TRUE(WaitFor([&] { return JobsWaiting() == 1; }, 60s, "the job in the spool"));
  const std::string liveness = device.ObjectStore("KSpooler.liv");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(liveness); }, 60s, "the liveness file"));
  const std::int64_t start = ce::host::DeviceNowNs();
  constexpr std::int64_t kMinuteNs = 60'000'000'000;
  std::int64_t oldest = 0;  // the oldest the file was seen, device ns
  int stale = 0;
  while (ce::host::DeviceNowNs() - start < 60 * kMinuteNs) {
    std::this_thread::sleep_for(200ms);
    std::error_code ec;
    const auto written = fs::last_write_time(liveness, ec);
    ASSERT_FALSE(ec) << "no liveness file";
    const std::int64_t hostNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::file_clock::to_sys(written).time_since_epoch())
                                    .count();
    const std::int64_t now = ce::host::DeviceNowNs();
    const std::int64_t file = ce::host::DeviceFromHostNs(hostNs);
    oldest = std::max(oldest, now - file);
    // The watchdog's rule: the minute now less the file's minute is 0 or 1.
    const std::int64_t minutes = now / kMinuteNs - file / kMinuteNs;
    stale += minutes > 1;
  }
  EXPECT_EQ(stale, 0) << "the liveness file was stale; at most " << oldest / 1'000'000'000 << " s old";
  std::cout << "[ info ] the liveness file was at most " << oldest / 1'000'000'000
            << " s of device time old\n";
  ExpectScreen(TopLevel(kRussianTop, false, 0), "hour-still");
  EXPECT_EQ(TimesPrinted("HOUR"), 0) << "printed while the menu was open";
  LeaveMenu();
  ExpectPrintedOnce({"HOUR"});
  ExpectSpoolerUnharmed();
}

}  // namespace
}  // namespace panel_test
