/*
 * Drives the print timer without a message loop: each direct call of PrintTimerProc is one tick.
 * Jobs are plain files in the fixture's object store, FakePrinter records what reaches the
 * printer, and the tests read the files, that record and the shared state.
 */
#include "spooler/program/print_timer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/kernel/kernel.h"
#include "spooler/base/status_display.h"
#include "spooler/program/main_window.h"
#include "spooler/program/program_state.h"
#include "spooler/render/job_context.h"
#include "spooler/render/page_surface.h"
#include "spooler/spool/spool_store.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

ce::SYSTEMTIME At(int hour, int minute, int second) {
  ce::SYSTEMTIME t{};
  t.wHour = static_cast<ce::WORD>(hour);
  t.wMinute = static_cast<ce::WORD>(minute);
  t.wSecond = static_cast<ce::WORD>(second);
  return t;
}

TEST(LongTestClock, SecondsAcrossMidnightAreCorrectedByADay) {
  // 901 is the shortest gap that lets the long test write a job, as the period of 900 has to be
  // exceeded.
  EXPECT_EQ(SecondsOfDayBetween(At(10, 0, 0), At(10, 15, 1)), 901);
  EXPECT_EQ(SecondsOfDayBetween(At(23, 55, 0), At(0, 5, 0)), 600);
  EXPECT_EQ(SecondsOfDayBetween(At(12, 0, 0), At(12, 0, 0)), 0);
}

class PrintTimerTest : public testing::SpoolerTest {
 protected:
  // Does the parts of OnCreate that a tick relies on, since no window is created here.
  PrintTimerTest() {
    CreatePageSurface();
    std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/KSPOOL/IN");
  }
  // A tick leaves a real timer set; it must not fire into a later test.
  ~PrintTimerTest() override {
    if (shared.nPrintTimerId != 0) ce::KillTimer(nullptr, shared.nPrintTimerId);
    shared.nPrintTimerId = 0;
  }
  testing::FakePrinter printer;
};

TEST_F(PrintTimerTest, TickPrintsTheMarkedJobs) {
  WriteFile("ResidentFlash/KSPOOL/IN/1", "Hello");
  WriteFile("ResidentFlash/KSPOOL/IN/1.f", "1");
  PrintTimerProc(nullptr, 0, 0, 0);
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/1"));
  EXPECT_NE(printer.Take().find("StartDoc"), std::string::npos);
  EXPECT_NE(shared.nPrintTimerId, 0u);
  // One tick takes one off, so the count stood at 3 before.
  EXPECT_EQ(shared.nAnnounceCount.load(), 2);
}

TEST_F(PrintTimerTest, MenuHoldsPrintingButTheAlarmBlinks) {
  WriteFile("ResidentFlash/KSPOOL/IN/1", "Hello");
  WriteFile("ResidentFlash/KSPOOL/IN/1.f", "1");
  shared.bMenuActive = 1;
  shared.bPaperAlarm = 1;
  PrintTimerProc(nullptr, 0, 0, 0);
  EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/1.f"));
  // The whole record is compared, which also proves that no document was started.
  EXPECT_EQ(printer.Take(), "Indicators 3,1");
}

TEST_F(PrintTimerTest, LongTestMakesItsJobOnceThePeriodHasPassed) {
  WriteFile("ResidentFlash/Sample.prn", "Sample\r\n");
  shared.bLongTest = 1;
  ce::GetSystemTime(&program.stLongTestTime);  // just made: nothing yet
  PrintTimerProc(nullptr, 0, 0, 0);
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/DocText.f"));

  // Adding 23 modulo 24 steps an hour back without going below 0: hour 0 becomes 23. The gap is
  // then about 3600 seconds, well over 900.
  program.stLongTestTime.wHour =
      static_cast<ce::WORD>((program.stLongTestTime.wHour + 23) % 24);  // an hour ago
  PrintTimerProc(nullptr, 0, 0, 0);
  shared.bLongTest = 0;
  EXPECT_EQ(program.nLongTestCount, 1u);
  // The job is written after the tick's last PrintSpooledJobs, so it is still waiting here.
  EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/DocText.f"));
  EXPECT_NE(ReadFile("ResidentFlash/KSPOOL/IN/DocText").find("LONG TEST 1"), std::string::npos);
}

TEST_F(PrintTimerTest, StoppedProgramSetsNoNewTimer) {
  shared.bTerminate = 1;
  PrintTimerProc(nullptr, 0, 0, 0);
  shared.bTerminate = 0;
  EXPECT_EQ(shared.nPrintTimerId, 0u);
}

TEST_F(PrintTimerTest, LongTestJobIsTheSampleWithItsCount) {
  WriteFile("ResidentFlash/Sample.prn", "ABCDE\r\n");
  program.nLongTestCount = 7;
  WriteLongTestJob();
  // Joined from pieces because a zero byte would end a plain literal, and because "\x1B" directly
  // followed by F would be read as one longer hex escape. The sample's own line end is gone and
  // comes back after the count.
  const std::string expected = std::string("ABCDE") + "\x12\x1BX\x14" + std::string(2, '\0') + "LONG TEST 7" +
                               std::string(1, '\0') + "\r\n\x1B" + "F";
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/DocText"), expected);
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/DocText.f"), "\x01");
}

}  // namespace
}  // namespace spooler
