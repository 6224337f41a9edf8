// End-to-end tests of a booted device: ploven-device, the watchdog and the
// spooler as separate processes on a temporary root.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "device/device_processes.h"
#include "device/root_lock.h"
#include "platform/base/text_codec.h"
#include "tests/boot/running_device.h"

namespace boot_test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time the watchdog needs to notice a missing spooler window (a window check
// every 10 ticks) and the spooler to come up again, with room for a loaded
// machine.
constexpr auto kRestartLimit = 90s;

// Gives the text before the first '=' of each line, in file order. A line without '=' is kept
// whole, a blank line gives an empty key, and a final newline adds nothing.
std::vector<std::string> Keys(const std::string& settings) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < settings.size()) {
    size_t end = settings.find('\n', start);
    if (end == std::string::npos) end = settings.size();
    std::string line = settings.substr(start, end - start);
    keys.push_back(line.substr(0, line.find('=')));
    start = end + 1;
  }
  return keys;
}

// Counts the same lines as RunningDevice::WaitForStart, so a count taken here plus one is a valid
// target for that wait.
size_t CountStarts(const std::vector<LogLine>& log) {
  return static_cast<size_t>(std::count_if(
      log.begin(), log.end(), [](const LogLine& l) { return l.code == "STRT" && l.text == kStartText; }));
}

// An empty `text` accepts any text. The code is compared whole, so "ERR " with its blank does not
// match "ERR".
bool HasLine(const std::vector<LogLine>& log, const std::string& code, const std::string& text = "") {
  return std::any_of(log.begin(), log.end(),
                     [&](const LogLine& l) { return l.code == code && (text.empty() || l.text == text); });
}

class BootedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so missing programs show up as
    // one clear message instead of a timeout.
    std::string missing = MissingPrograms({"ploven-device", "wd_k", "KSpooler"});
    if (!missing.empty()) FAIL() << missing;
    ASSERT_TRUE(device.Start());
    ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
  }

  // A failed ASSERT returns from this helper only; the calling test goes on with the failure
  // recorded.
  void RequireCommand(const std::vector<std::string>& args) {
    std::string output;
    ASSERT_EQ(device.Command(args, &output), 0) << output;
  }

  // A new device for each test; its destructor ends whatever still runs on the root and deletes
  // the folder.
  RunningDevice device;
};

TEST_F(BootedDevice, StartsTheSpoolerWithCanonicalSettings) {
  const std::string settings = ReadFile(device.ObjectStore("ResidentFlash/CFG.ini"));
  std::vector<std::string> keys = Keys(settings);
  // Entries named LOGO_FILE are dropped before comparing, so the check holds whatever their
  // number. The remaining keys must match in order as well as in name.
  keys.erase(std::remove(keys.begin(), keys.end(), "LOGO_FILE"), keys.end());
  const std::vector<std::string> canonical = {"LANG",
                                              "BAUDRATE",
                                              "BITS",
                                              "STOPBITS",
                                              "PARITY",
                                              "FLOWCONTROL",
                                              "BCPRINT",
                                              "DHCP",
                                              "IPADDRESS",
                                              "IPMASKA",
                                              "IPGATE",
                                              "BRIGHTNESS",
                                              "CUTSHEETFEEDERMODE",
                                              "ENDPAPERSENSOR",
                                              "LOGO",
                                              "BEEPS_BEFORE",
                                              "BEEPS_AFTER",
                                              "PROGRAM",
                                              "DEBUG",
                                              "SUMLEN"};
  EXPECT_EQ(keys, canonical) << settings;
  EXPECT_EQ(device.SpoolerPids().size(), 1u);
  EXPECT_TRUE(HasLine(device.WatchdogLog(), "STRT"));
  // What the device printed names the ports moved by the offset.
  EXPECT_NE(device.Output().find(":" + std::to_string(9100 + device.portOffset())), std::string::npos)
      << device.Output();
}

// SIGKILL gives the spooler no chance to close down or log anything, so only the watchdog can
// bring it back.
TEST_F(BootedDevice, KilledSpoolerRunsAgain) {
  std::vector<pid_t> before = device.SpoolerPids();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(kill(before[0], SIGKILL), 0);
  // The target is 2 because the start line of the first run is still in the log and is counted
  // too.
  EXPECT_TRUE(device.WaitForStart(2, kRestartLimit));
  // The start line alone does not show that the old process is gone, so this also waits for
  // exactly one spooler with a different pid.
  EXPECT_TRUE(WaitFor(
      [&] {
        std::vector<pid_t> now = device.SpoolerPids();
        return now.size() == 1 && now[0] != before[0];
      },
      kRestartLimit, "one new spooler process"));
}

TEST_F(BootedDevice, ClosedSpoolerLogsItsExitInOrderAndRestarts) {
  RequireCommand({"post", "KSPOOLER", "WM_CLOSE"});
  // This line is the last of the expected sequence; once it is in the log, the lines before it can
  // be read in one go.
  ASSERT_TRUE(WaitFor([&] { return HasLine(device.EventLog(), "ERR ", "Exit KSPOOLER"); }, 60s,
                      "\"ERR \" \"Exit KSPOOLER\""));
  std::vector<std::string> exits;
  // Exit texts and the final error line go into one list, with "<exit>" as a marker, so a single
  // comparison checks that nothing is missing, extra or out of order.
  for (const LogLine& l : device.EventLog()) {
    if (l.code == "EXIT") exits.push_back(l.text);
    if (l.code == "ERR " && l.text == "Exit KSPOOLER") exits.push_back("<exit>");
  }
  // The log holds Windows-1251 bytes while these literals are UTF-8, so the Russian texts are
  // converted before comparing.
  const std::vector<std::string> expected = {ce::text::Cp1251FromUtf8("завершение 1"),
                                             "hSOCK_TCP_9100_SRVThread",
                                             "hSOCK_TCP_3851_SRVThread",
                                             "hSOCK_UDP_SRVThread",
                                             "hCOM1Thread",
                                             ce::text::Cp1251FromUtf8("завершение 2"),
                                             "<exit>"};
  EXPECT_EQ(exits, expected);
  EXPECT_TRUE(device.WaitForStart(2, kRestartLimit));
}

TEST_F(BootedDevice, NewerSpoolerOnHardDiskIsInstalledAndStarted) {
  // Another build: the same program with bytes after its end, and a newer time.
  const std::string newer = device.root() + "/../KSpooler-newer";
  // The copy lies beside the device's root, inside the temporary folder that the destructor
  // removes.
  fs::copy_file(BinFolder() + "/KSpooler", newer, fs::copy_options::overwrite_existing);
  std::ofstream(newer, std::ios::binary | std::ios::app) << "newer build marker";
  // Set after the append, because writing to the file would reset its modification time.
  fs::last_write_time(newer, fs::file_time_type::clock::now() + 1h);
  const std::string wanted = ReadFile(newer);
  // Counted before the update file is inserted, so that the wait below needs a start that comes
  // after it.
  const size_t startsBefore = CountStarts(device.EventLog());

  RequireCommand({"insert", newer});
  // ReadFile gives whatever bytes are there, or none for a missing file, so a copy still in
  // progress simply does not match and the wait goes on.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(device.ObjectStore("ResidentFlash/KSpooler.exe")) == wanted; },
                      120s, "the new spooler in \\ResidentFlash"));
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(device.ObjectStore("Hard Disk/KSpooler.exe")); }, 60s,
                      "the update file removed from \\Hard Disk"));
  EXPECT_TRUE(device.WaitForStart(startsBefore + 1, kRestartLimit));
  std::vector<LogLine> wd = device.WatchdogLog();
  EXPECT_TRUE(HasLine(wd, "BEFO", "TerminateZOR"));
  EXPECT_TRUE(HasLine(wd, "AFTE", "TerminateZOR"));
  // The running spooler is the new file.
  std::vector<pid_t> pids = device.SpoolerPids();
  // Asserted because the next line uses the first element.
  ASSERT_EQ(pids.size(), 1u);
  // On Linux the exe link leads to the program the process was started from, even if the file on
  // disk was replaced since. Comparing its bytes shows what is running, not just what is
  // installed.
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(pids[0]) + "/exe"), wanted);
}

// A device whose own clocks run ten times as fast (--speed 10): its timers,
// and so the spooler's print timer and the watchdog's ticks, with them.
class FastDevice : public ::testing::Test {
 protected:
  // Only the device's clocks are faster; the time limits in these tests are still real seconds.
  void SetUp() override {
    std::string missing = MissingPrograms({"ploven-device", "wd_k", "KSpooler"});
    if (!missing.empty()) FAIL() << missing;
    ASSERT_TRUE(device.Start({"--speed", "10"}));
    ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
  }

  RunningDevice device;
};

TEST_F(FastDevice, LivenessFileStaysFresh) {
  const std::string liveness = device.ObjectStore("KSpooler.liv");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(liveness); }, 60s, "the liveness file"));
  // The reference time for the wait below; the file has to become newer than this, since its mere
  // existence would not show that the spooler is still ticking.
  const auto first = fs::last_write_time(liveness);
  // The spooler rewrites it every 30 ticks of its print timer.
  EXPECT_TRUE(WaitFor(
      [&] {
        // With an error code, a file that is missing at this moment yields the smallest time
        // instead of an exception, which is not later than `first`, so the wait goes on.
        std::error_code ec;
        return fs::last_write_time(liveness, ec) > first;
      },
      60s, "a rewrite of the liveness file"));
}

// The watchdog judges liveness by minutes and checks every 120 ticks: a hung
// spooler is replaced after two to five device minutes.
TEST_F(FastDevice, HungSpoolerIsReplaced) {
  std::vector<pid_t> before = device.SpoolerPids();
  ASSERT_EQ(before.size(), 1u);
  // A stopped process still exists but does nothing, which imitates a hang; the test needs the
  // watchdog to act although the process has not ended.
  ASSERT_EQ(kill(before[0], SIGSTOP), 0);
  // Five device minutes at ten times the speed are 30 real seconds, so the limit of 120 leaves
  // room for a loaded machine.
  EXPECT_TRUE(
      WaitFor([&] { return HasLine(device.WatchdogLog(), "ZAVS"); }, 120s, "\"ZAVS\" in the watchdog log"));
  EXPECT_TRUE(WaitFor(
      [&] {
        std::vector<pid_t> now = device.SpoolerPids();
        return now.size() == 1 && now[0] != before[0];
      },
      kRestartLimit, "a fresh spooler process"));
  // Asked separately because SpoolerPids leaves out stopped processes: its absence from that list
  // would not prove that the old one has ended.
  EXPECT_FALSE(device::IsAlive(before[0])) << "the hung spooler was ended";
}

TEST_F(BootedDevice, SigtermShutsDownCleanly) {
  const std::string root = device.root();
  // Stop gives the raw wait status, or -1 when the device outlived the limit and had to be killed,
  // so -1 is ruled out before the status is taken apart.
  int status = device.Stop();
  ASSERT_NE(status, -1) << "ploven-device did not end after SIGTERM";
  // Both parts matter: the process must have ended by itself, not by a signal, and with exit code
  // 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(device::FindDeviceProcesses(root).empty()) << "a process of the device is left";
  EXPECT_EQ(device::RootLock::Holder(root), 0);
  // Looks at each entry itself without following links, so a socket left in the run folder is
  // found.
  for (const fs::directory_entry& entry : fs::directory_iterator(root + "/run"))
    EXPECT_NE(entry.symlink_status().type(), fs::file_type::socket) << entry.path();
}

TEST(TwoDevices, RunAtOnceOnTheirOwnRootsAndPorts) {
  std::string missing = MissingPrograms({"ploven-device", "wd_k", "KSpooler"});
  if (!missing.empty()) FAIL() << missing;
  RunningDevice a;
  RunningDevice b;
  // Checked before either device starts, since equal offsets would put both on the same ports.
  ASSERT_NE(a.portOffset(), b.portOffset());
  ASSERT_TRUE(a.Start());
  // Started before waiting for the first one, so that the two boots overlap.
  ASSERT_TRUE(b.Start());
  EXPECT_TRUE(a.WaitForStart(1)) << a.Output();
  EXPECT_TRUE(b.WaitForStart(1)) << b.Output();
  std::vector<pid_t> pa = a.SpoolerPids(), pb = b.SpoolerPids();
  ASSERT_EQ(pa.size(), 1u);
  ASSERT_EQ(pb.size(), 1u);
  EXPECT_NE(pa[0], pb[0]);
  // Closing one device's spooler leaves the other's alone.
  std::string output;
  ASSERT_EQ(a.Command({"post", "KSPOOLER", "WM_CLOSE"}, &output), 0) << output;
  EXPECT_TRUE(a.WaitForStart(2, kRestartLimit));
  // The same pid after the other device's complete restart shows that this spooler was neither
  // closed nor replaced.
  EXPECT_EQ(b.SpoolerPids(), pb);
  EXPECT_FALSE(HasLine(b.EventLog(), "EXIT"));
}

// A device that crashed leaves its spooler behind; powering the root on
// again ends it, as a power cycle would, and starts a fresh one.
TEST_F(BootedDevice, PowerOnEndsWhatACrashedDeviceLeft) {
  std::vector<pid_t> before = device.SpoolerPids();
  ASSERT_EQ(before.size(), 1u);
  // Kills only the ploven-device process and not its children, so the spooler stays behind on the
  // root.
  device.Crash();
  EXPECT_TRUE(WaitFor([&] { return device::FindDeviceProcesses(device.root(), "wd_k").empty(); }, 30s,
                      "the watchdog ends with its device"));
  // The event log is RAM, gone with the power; removing it here keeps the
  // last run's start line from being taken for the next one's.
  fs::remove(device.ObjectStore("KSPOOLER.LOG"));
  ASSERT_TRUE(device.Start());
  // The old spooler is followed by its pid, so the new one cannot be mistaken for it.
  EXPECT_TRUE(WaitFor([&] { return !device::IsAlive(before[0]); }, 60s, "the old spooler ended"))
      << device.Output();
  EXPECT_TRUE(device.WaitForStart(1)) << device.Output();
  // Accepts any number of spoolers as long as there is one and the old pid is not among them.
  EXPECT_TRUE(WaitFor(
      [&] {
        std::vector<pid_t> now = device.SpoolerPids();
        return !now.empty() && std::find(now.begin(), now.end(), before[0]) == now.end();
      },
      kRestartLimit, "a fresh spooler"))
      << device.Output() << ReadFile(device.ObjectStore("ResidentFlash/WD_ZOR.LOG"));
}

// Only ploven-device is needed here.
TEST(DeviceRoot, SecondDeviceOnARootInUseIsRefused) {
  std::string missing = MissingPrograms({"ploven-device"});
  if (!missing.empty()) FAIL() << missing;
  RunningDevice first;
  ASSERT_TRUE(first.Start());
  // The lock marks the root as taken. Without this wait the second device could reach the root
  // first and the test would refuse the wrong one.
  ASSERT_TRUE(
      WaitFor([&] { return device::RootLock::Holder(first.root()) == first.pid(); }, 60s, "the root lock"));
  std::string output;
  // A command word that boots: no command, so Command() cannot be used.
  const std::string command = "'" + BinFolder() + "/ploven-device' --root '" + first.root() +
                              "' --port-offset " + std::to_string(first.portOffset() + 1) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  // A non-zero exit code is required, and the message below must name the root in use, so a crash
  // or some other failure does not pass as a refusal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
  EXPECT_NE(output.find("in use by a running device"), std::string::npos) << output;
  EXPECT_EQ(device::RootLock::Holder(first.root()), first.pid()) << "the first device keeps its root";

  std::string status_output;
  // The first device must still answer commands after the refused attempt, and then end normally.
  EXPECT_EQ(first.Command({"status"}, &status_output), 0) << status_output;
  EXPECT_EQ(first.Stop(), 0) << first.Output();
}

}  // namespace
}  // namespace boot_test
