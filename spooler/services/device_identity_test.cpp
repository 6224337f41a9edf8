/*
 * Checks the small start-up and upkeep services: identity, clock, calendar, program start, adapter
 * rebinding and status report. The fixture-based tests put files or settings in place, call one
 * service and compare the shared state, the files and the event log entries, where an entry reads
 * as code, bar and text. The status report test also receives a real datagram on a local socket.
 */
#include "spooler/services/device_identity.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/port_offset.h"
#include "platform/net/net_config.h"
#include "platform/net/winsock.h"
#include "spooler/base/settings.h"
#include "spooler/program/main_window.h"
#include "spooler/services/device_clock.h"
#include "spooler/services/maintenance.h"
#include "spooler/services/status_report.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

TEST(OwnAddress, TenFirstThenAnyOutsideTheServiceAndLoopbackNetworks) {
  struct Case {
    std::vector<std::string> addresses;
    const char* chosen;
  };
  // In the third case both addresses belong to the networks passed over, so the choice falls back
  // to the first in the list. With no addresses at all the result is the loopback address.
  const Case cases[] = {
      {{"192.168.55.2", "10.1.2.3"}, "10.1.2.3"},
      {{"192.168.55.2", "172.16.0.5"}, "172.16.0.5"},
      {{"127.0.0.1", "192.168.55.2"}, "127.0.0.1"},
      {{"192.168.55.2"}, "192.168.55.2"},
      {{}, "127.0.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseOwnAddress(c.addresses), c.chosen);
}

class DeviceIdentityTest : public testing::SpoolerTest {};

TEST_F(DeviceIdentityTest, IdentifierIsTakenFromTheAnswersHexText) {
  unsigned char answer[44] = {};
  // Each byte holds its own index, so the digits in the result show directly which bytes they came
  // from.
  for (int i = 0; i < 44; ++i) answer[i] = static_cast<unsigned char>(i);
  // Byte 20 gives characters 40–41 ("14"), bytes 22–26 characters 44–53
  // ("161718191A", of which 45–53).
  EXPECT_EQ(DeviceIdFromAnswer(answer, sizeof answer),
            "14617181"
            "91A");
  // 26 bytes give 52 digits, two short of the 54 needed, so the last character wanted would be
  // missing.
  EXPECT_EQ(DeviceIdFromAnswer(answer, 26), "");
}

TEST_F(DeviceIdentityTest, PlatformIdentifierAndMacAreLogged) {
  ReadDeviceId();
  ReadMacAddress();
  // Two characters plus nine. The fallback identifier is also 11 long, so the length alone does
  // not prove success; the log entry below does, as a failure would log ERROR in place of the
  // identifier.
  ASSERT_EQ(shared.strDeviceId.size(), 11u);
  const std::vector<std::string> entries = LogEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "UNIQ|" + std::string(shared.strDeviceId.begin(), shared.strDeviceId.end()));
  EXPECT_EQ(entries[1].substr(0, 5), "MAC |");
  // Five characters of code and bar, then six pairs of digits with five colons between them: 12 +
  // 5 = 17.
  EXPECT_EQ(entries[1].size(), 5u + 17u);
  const std::string mac = entries[1].substr(5);
  // The fifth and sixth pairs start at characters 12 and 15 of the address.
  EXPECT_EQ(shared.nMacNumber,
            std::stoul(mac.substr(12, 2), nullptr, 16) * 256 + std::stoul(mac.substr(15, 2), nullptr, 16));
}

TEST_F(DeviceIdentityTest, DriverFilesAreCopiedWithoutOverwriting) {
  WriteFile("ResidentFlash/Drivers/a.dll", "new a");
  WriteFile("ResidentFlash/Drivers/b.dll", "new b");
  WriteFile("Windows/b.dll", "old b");
  CopyDriverFiles();
  EXPECT_EQ(ReadFile("Windows/a.dll"), "new a");
  EXPECT_EQ(ReadFile("Windows/b.dll"), "old b");
}

TEST(Calendar, NextDayAcrossMonthsYearsAndLeapYears) {
  struct Case {
    int day, month, year, nextDay, nextMonth, nextYear;
  };
  // The year 2100 is not a leap year although 4 divides it, while 2000 is one because 400 divides
  // it.
  const Case cases[] = {
      {31, 12, 2008, 1, 1, 2009}, {28, 2, 2100, 1, 3, 2100}, {28, 2, 2008, 29, 2, 2008},
      {29, 2, 2000, 1, 3, 2000},  {30, 4, 2010, 1, 5, 2010}, {15, 6, 2010, 16, 6, 2010},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextDay(1, c.day, c.month, c.year), c.nextDay);
    EXPECT_EQ(NextDay(2, c.day, c.month, c.year), c.nextMonth);
    EXPECT_EQ(NextDay(3, c.day, c.month, c.year), c.nextYear);
  }
}

class ClockTest : public testing::SpoolerTest {
 protected:
  // A device clock that did not run while the device was off.
  void SetClock(ce::WORD year) {
    // Fields not set here stay zero, so the clock starts at midnight on 1 January.
    ce::SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = 1;
    time.wDay = 1;
    ASSERT_TRUE(ce::SetSystemTime(&time));
  }
};

TEST_F(ClockTest, DateFileIsRestoredPlusAMinute) {
  // A clock in 2001 is behind the saved time, which RestoreClock requires before it sets anything.
  SetClock(2001);
  WriteFile("ResidentFlash/datetime.txt", "31.12.2008 23:59:40");
  RestoreClock();
  ce::SYSTEMTIME now{};
  ce::GetSystemTime(&now);
  EXPECT_EQ(now.wYear, 2009);
  EXPECT_EQ(now.wMonth, 1);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wMinute, 0);
  // The extra minute turns 23:59:40 into 00:00:40 and carries through day, month and year. The log
  // text has no leading zeros, while the date file below does.
  EXPECT_EQ(LogEntries().back(), "TIME|1.1.2009 0:0:40");
  // Only the date is compared, since the seconds go on running while the clock is verified.
  EXPECT_EQ(ReadFile("ResidentFlash/datetime.txt").substr(0, 10), "01.01.2009");
}

// Restarts of a device whose clock runs: the saved time is behind it, and
// the clock is not moved a minute forward each time.
TEST_F(ClockTest, ARunningClockAheadOfTheDateFileIsLeftAlone) {
  SetClock(2020);
  for (int restart = 0; restart < 3; ++restart) {
    // The saved time equals the one the clock was set to, so even a clock that has not advanced
    // counts as level and is left alone.
    WriteFile("ResidentFlash/datetime.txt", "01.01.2020 00:00:00");
    RestoreClock();
  }
  ce::SYSTEMTIME now{};
  ce::GetSystemTime(&now);
  EXPECT_EQ(now.wYear, 2020);
  EXPECT_EQ(now.wMinute, 0);
  EXPECT_TRUE(LogEntries().empty()) << ::testing::PrintToString(LogEntries());
}

TEST_F(ClockTest, AFullStoreLeavesTheDateFileWhole) {
  WriteFile("ResidentFlash/datetime.txt", "01.06.2020 10:00:00");
  // The presence of this file makes the simulated store refuse writes as full. It is removed
  // before the checks.
  const std::string full = ce::host::RunFolder() + "/" + ce::host::kStoreFullFile;
  std::ofstream(full) << "full";
  WriteDateFile();
  std::filesystem::remove(full);
  EXPECT_EQ(ReadFile("ResidentFlash/datetime.txt"), "01.06.2020 10:00:00");
  const auto entries = LogEntries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "ERR |datetime.txt: no space");
}

TEST_F(ClockTest, OldOrBrokenDateFilesLeaveTheClock) {
  SetClock(2001);
  // The first entry fails the year limit, and the next two yield fewer than three numbers. The
  // last passes both checks and is later than 2001, so it gets as far as SetSystemTime.
  for (const char* content : {"01.01.2005 10:00:00", "junk", "", "99.99.2010 99:99:99"}) {
    WriteFile("ResidentFlash/datetime.txt", content);
    ce::SYSTEMTIME before{}, after{};
    ce::GetSystemTime(&before);
    RestoreClock();
    ce::GetSystemTime(&after);
    EXPECT_EQ(after.wYear, before.wYear) << content;
  }
  // Only the impossible date reached the platform, which refused it.
  const std::vector<std::string> entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].substr(0, 19), "ERR |SetSystemTime ");
}

TEST(ProgramSetting, FileParametersAndFolder) {
  const ProgramCommand command = SplitProgram("\\RESIDENTFLASH\\TOOLS\\APP.EXE -X");
  EXPECT_EQ(command.file, "\\RESIDENTFLASH\\TOOLS\\APP.EXE");
  EXPECT_EQ(command.parameters, "-X");
  EXPECT_EQ(command.folder, "\\RESIDENTFLASH\\TOOLS");
  // With no space in the setting, all of it is the file and the parameters stay empty.
  EXPECT_EQ(SplitProgram("\\RESIDENTFLASH\\A.EXE").parameters, "");
}

class ProgramStartTest : public testing::SpoolerTest {};

TEST_F(ProgramStartTest, OnlyAProgramInTheFlashIsStarted) {
  CopyToField(Settings.program, "\\WINDOWS\\CMD.EXE");
  StartProgram();
  // A program outside the flash folder is passed over without even a log entry.
  EXPECT_TRUE(LogEntries().empty());
  CopyToField(Settings.program, "\\RESIDENTFLASH\\MISSING.EXE");
  StartProgram();
  ASSERT_EQ(LogEntries().size(), 1u);
  // Compares the text up to the name of the failing call and leaves the rest of the entry open.
  EXPECT_EQ(LogEntries()[0].substr(0, 48), "SHEL|Start \\RESIDENTFLASH\\MISSING.EXE: ShellExec");
}

// A PROGRAM naming the spooler would start a second one, which starts a
// third: it is never started.
TEST_F(ProgramStartTest, TheSpoolerItselfIsNeverStartedAgain) {
  // The setting differs from this file name in case and carries a parameter, and neither may hide
  // that it is the spooler.
  WriteFile("ResidentFlash/KSpooler.exe", "the spooler");
  CopyToField(Settings.program, "\\RESIDENTFLASH\\kspooler.exe -x");
  StartProgram();
  EXPECT_EQ(LogEntries(),
            (std::vector<std::string>{
                "SHEL|Start \\RESIDENTFLASH\\kspooler.exe -x: the spooler is not started again"}));
}

class AdapterTest : public testing::SpoolerTest {};

TEST_F(AdapterTest, RebindGoesThroughTheAdaptersControlDevice) {
  RebindAdapter();
  // The entries are compared letter for letter, including the spelling "midle".
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"BIND|start", "BIND|midle", "BIND|end"}));
}

class StatusReportTest : public testing::SpoolerTest {};

TEST_F(StatusReportTest, LoopbackDeviceSendsNoReportAndTheServerDefaultsToLoopback) {
  SendStatusReport("Start");
  EXPECT_TRUE(LogEntries().empty());
  // The device's own address is filled in even though no report is sent.
  EXPECT_STREQ(shared.szCurrentIP, "127.0.0.1");
  EXPECT_EQ(MonitorServerAddress(), "127.0.0.1");
}

TEST_F(StatusReportTest, DeviceOnAnotherAddressReportsItsStartToTheMonitoringServer) {
  // The device listens on 127.0.0.5; the monitoring server (the registry's
  // loopback default) gets one datagram on its port moved by the offset.
  const ce::testing::PortOffset reserved;
  const int offset = reserved.value();
  ce::host::SetNetworkConfig({0x7F000005, offset});
  const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<uint16_t>(kMonitorPort + offset));
  address.sin_addr.s_addr = ::htonl(0x7F000001);
  // The socket has to be bound before the report is sent, because a datagram to a port without a
  // receiver is lost.
  ASSERT_EQ(::bind(server, reinterpret_cast<::sockaddr*>(&address), sizeof address), 0);
  ce::WSADATA data{};
  ASSERT_EQ(ce::WSAStartup(ce::MAKEWORD(2, 2), &data), 0);

  SendStatusReport("Start");
  ce::WSACleanup();
  // Put back before the datagram is checked, so that a failed check there does not leave the
  // changed address and offset to later tests.
  ce::host::SetNetworkConfig({0x7F000001, 0});

  char datagram[2048] = {};
  ::pollfd wait{server, POLLIN, 0};
  // Waits up to 30 seconds. If nothing arrives the count is −1, and the test fails at the next
  // check instead of hanging in recv.
  const ssize_t n = ::poll(&wait, 1, 30000) == 1 ? ::recv(server, datagram, sizeof datagram, 0) : -1;
  ::close(server);
  ASSERT_GT(n, 0);
  const std::string text(datagram, static_cast<std::size_t>(n));
  EXPECT_EQ(text.rfind("PLOVEN-600 Ver.1.50 ", 0), 0u) << text;
  // The report's text is sent with its closing zero byte, so the last six bytes are the five
  // letters and that zero.
  EXPECT_EQ(text.substr(text.size() - 6), std::string("Start") + '\0');
  EXPECT_NE(text.find("IPADDRESS="), std::string::npos);
  EXPECT_STREQ(shared.szCurrentIP, "127.0.0.5");
  EXPECT_EQ(LogEntries(), std::vector<std::string>{"SEND|OK"});
}

}  // namespace
}  // namespace spooler
