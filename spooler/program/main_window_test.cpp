/*
 * Tests two steps of the start-up alone and then the whole program. The first two groups call
 * RecoverInterruptedJob and AdoptOwnAddress directly and read the outcome from the files, the log
 * and the shared state. The last one runs WinMain on a second thread, finds its window by name,
 * closes it with a sent message and compares the log with the expected order of start and stop.
 */
#include "spooler/program/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm/testing/test_serial_line.h"
#include "platform/kernel/testing/port_offset.h"
#include "platform/net/net_config.h"
#include "platform/window/window.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

class RecoveryTest : public testing::SpoolerTest {};

TEST_F(RecoveryTest, DeletesTheInterruptedJobAndKeepsLastDoc) {
  WriteFile("ResidentFlash/KSPOOL/IN/42", "job");
  // The path is in capitals and the folder is not, so the deletion also has to find the file
  // regardless of case.
  WriteFile("ResidentFlash/LastDoc.txt", "\\RESIDENTFLASH\\KSPOOL\\IN\\42");
  RecoverInterruptedJob();
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/42"));
  EXPECT_TRUE(FileExists("ResidentFlash/LastDoc.txt"));
  EXPECT_EQ(LogEntries(), std::vector<std::string>{"REMV|\\RESIDENTFLASH\\KSPOOL\\IN\\42"});
}

// Leading blanks are skipped and the word ends at the next blank, so "trailing words" is dropped.
// The result of the deletion is not looked at, hence the log line without a file.
TEST_F(RecoveryTest, JobThatIsGoneIsStillLogged) {
  WriteFile("ResidentFlash/LastDoc.txt", "  \\RESIDENTFLASH\\KSPOOL\\IN\\9 trailing words\n");
  RecoverInterruptedJob();
  EXPECT_EQ(LogEntries(), std::vector<std::string>{"REMV|\\RESIDENTFLASH\\KSPOOL\\IN\\9"});
}

TEST_F(RecoveryTest, NothingToDoWithoutLastDocOrWithAnEmptyOne) {
  RecoverInterruptedJob();
  // With blanks alone the path stays empty, and the function returns before it logs.
  WriteFile("ResidentFlash/LastDoc.txt", " \n ");
  RecoverInterruptedJob();
  EXPECT_TRUE(LogLines().empty());
}

// The word starts with the path of a real job. The reader keeps 261 characters of it, one more
// than the limit of 260, which marks it as too long: nothing is deleted, but the shortened word is
// still logged.
TEST_F(RecoveryTest, OverlongWordNamesNoFile) {
  WriteFile("ResidentFlash/KSPOOL/IN/1", "job");
  WriteFile("ResidentFlash/LastDoc.txt", "\\RESIDENTFLASH\\KSPOOL\\IN\\1" + std::string(100000, 'x'));
  RecoverInterruptedJob();
  EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/1"));
  ASSERT_EQ(LogEntries().size(), 1u);
  EXPECT_EQ(LogEntries()[0].substr(0, 5), "REMV|");
}

class OwnAddressTest : public testing::SpoolerTest {};

TEST_F(OwnAddressTest, NewAddressBecomesTheSettingUnlessInside192_168_55) {
  struct Case {
    const char* address;
    // Settings.ipAddress after the call; each case starts with 10.9.9.9.
    const char* stored;
    // Whether the call saved the settings, seen by CFG.ini being there afterwards.
    bool written;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3", true},
      {"192.168.55.2", "10.9.9.9", false},
      {"10.9.9.9", "10.9.9.9", false},  // no change, nothing written
      {"127.0.0.1", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    CopyToField(Settings.ipAddress, "10.9.9.9");
    // Removed for each case, or a file saved by the case before would count as written.
    std::remove((root_.ObjectStore() + "/ResidentFlash/CFG.ini").c_str());
    AdoptOwnAddress(c.address);
    EXPECT_STREQ(shared.szCurrentIP, c.address);
    EXPECT_STREQ(Settings.ipAddress, c.stored) << c.address;
    EXPECT_EQ(FileExists("ResidentFlash/CFG.ini"), c.written) << c.address;
    EXPECT_EQ(LogEntries().back(), std::string("IPAD|") + c.address);
  }
}

// The whole program in this process: start-up, then WM_CLOSE as the
// watchdog sends it. Its servers listen on ports of a reserved offset (on the
// device's own ports they would meet another test's device or server).
class SpoolerProgramTest : public testing::SpoolerTest {
 protected:
  SpoolerProgramTest() { ce::host::SetNetworkConfig({0x7F000001, reserved_.value()}); }
  // WinMain leaves its window class registered. Without this, a later RegisterClassW of the same
  // name in this process would fail and that WinMain would return at once.
  void TearDown() override {
    ce::UnregisterClassW(kMainWindowName, nullptr);
    ce::host::SetNetworkConfig({0x7F000001, 0});
  }

  // Polls 3000 times with 10 ms between, so it gives up after about 30 seconds and returns null.
  static ce::HWND WaitForMainWindow() {
    for (int i = 0; i < 3000; ++i) {
      if (ce::HWND window = ce::FindWindowW(kMainWindowName, kMainWindowName)) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  const ce::testing::PortOffset reserved_;
};

TEST_F(SpoolerProgramTest, StartsUpAndShutsDownInTheDevicesOrder) {
  const ce::testing::TestSerialLine com1;
  // A future from std::async waits in its destructor, so even a failed assertion does not leave
  // the test while WinMain still runs.
  std::future<int> program = std::async(std::launch::async, [] { return WinMain(nullptr, ce::SW_SHOW); });
  ce::HWND window = WaitForMainWindow();
  ASSERT_NE(window, nullptr);
  // The window can be found while OnCreate is still running. Its thread handles a sent message
  // only when it next takes messages, so the start-up finishes first.
  ce::SendMessageW(window, ce::WM_CLOSE, 0, 0);
  ASSERT_EQ(program.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(program.get(), 0);

  // ShutDown ends the workers one after another, which fixes the order of their EXIT lines. The
  // button thread is not among them and has no line.
  const std::vector<std::string> expected = {
      "FAIL|Could not open file CFG.ini", "IPAD|127.0.0.1",
      "STRT|PLOVEN-600   Ver.1.50",       "EXIT|" + Cp1251("завершение 1"),
      "EXIT|hSOCK_TCP_9100_SRVThread",    "EXIT|hSOCK_TCP_3851_SRVThread",
      "EXIT|hSOCK_UDP_SRVThread",         "EXIT|hCOM1Thread",
      "EXIT|" + Cp1251("завершение 2"),   "ERR |Exit KSPOOLER",
  };
  // The identifier and the MAC address come from the platform; their lines
  // are checked by their form.
  std::vector<std::string> entries = LogEntries();
  std::string identity;
  // Takes the two lines out and collects their five-character tags, so that the comparison below
  // proves one of each, UNIQ before MAC.
  std::erase_if(entries, [&](const std::string& e) {
    const bool isIdentity = e.rfind("UNIQ|", 0) == 0 || e.rfind("MAC |", 0) == 0;
    if (isIdentity) identity += e.substr(0, 5);
    return isIdentity;
  });
  EXPECT_EQ(identity, "UNIQ|MAC |");
  // A print timer tick before the close announces the name.
  std::erase_if(entries, [](const std::string& e) { return e.rfind("BROD|", 0) == 0; });
  // The COM1 and UDP threads log their end when they see the stop flag
  // before they are ended by force.
  std::erase(entries, std::string("COM1|EXIT"));
  std::erase(entries, std::string("ERR |Exit Thread ListenUDP3835Proc"));
  EXPECT_EQ(entries, expected);
  for (const char* folder :
       {"ResidentFlash/KSPOOL/IN", "ResidentFlash/KSPOOL/OUT", "ResidentFlash/KSPOOL/BACKUP"}) {
    EXPECT_TRUE(FileExists(folder)) << folder;
  }
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.ini").substr(0, 7), "LANG=1\n");
  EXPECT_NE(ReadFile("ResidentFlash/CFG.ini").find("IPADDRESS=127.0.0.1\n"), std::string::npos);
  const std::string status = ReadFile("ResidentFlash/KSPOOL/OUT/PrintServerName");
  EXPECT_EQ(status.substr(0, status.find('\n')), "PLOVEN-600");
  const std::string id(shared.strDeviceId.begin(), shared.strDeviceId.end());
  EXPECT_NE(status.find(Cp1251("PLOVEN-600 Ver.1.50 Зав.номер=") + id + " (" +
                        std::to_string(shared.nMacNumber) + ")\n"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("LANG=1 LOGO=2 FileNumber=0\n"), std::string::npos) << status;
  EXPECT_EQ(shared.bTerminate.load(), 1);
  EXPECT_NE(shared.hScreenDC, nullptr) << "no drawing context of the screen for the status display";
}

}  // namespace
}  // namespace spooler
