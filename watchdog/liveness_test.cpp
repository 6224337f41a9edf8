/*
 * Checks the staleness rule on fixed minutes, then the whole check against a file and a log, and
 * last the layout of a log line. The fixture supplies the file store and the log that
 * CheckLiveness works on. A retry delay of 0 lets the repeated looks run without waiting.
 */
#include "watchdog/liveness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "platform/kernel/kernel.h"
#include "watchdog/watchdog_fixture.h"
#include "watchdog/watchdog_log.h"

namespace wd {
namespace {

TEST(JudgeLivenessTest, ComparesMinutesOnly) {
  struct Case {
    bool exists;
    int fileMinute;
    int currentMinute;
    bool fresh;
    Staleness reason;
  };
  const Case cases[] = {
      {true, 10, 10, true, Staleness::Stale},
      {true, 10, 11, true, Staleness::Stale},
      {true, 59, 0, true, Staleness::Stale},  // the hour wrapped
      {true, 10, 12, false, Staleness::Stale},
      {true, 10, 5, false, Staleness::StaleAcrossHour},
      {true, 58, 0, false, Staleness::StaleAcrossHour},
      {true, 0, 59, false, Staleness::Stale},
      {false, 0, 30, false, Staleness::Missing},
  };
  for (const Case& c : cases) {
    const LivenessVerdict verdict = JudgeLiveness(c.exists, c.fileMinute, c.currentMinute);
    EXPECT_EQ(verdict.fresh, c.fresh) << c.fileMinute << " checked at " << c.currentMinute;
    // For a fresh verdict the reason carries no meaning, so it is compared only for the others.
    if (!c.fresh) {
      EXPECT_EQ(verdict.reason, c.reason) << c.fileMinute << " checked at " << c.currentMinute;
    }
  }
}

class LivenessCheckTest : public testing::WatchdogTest {};

TEST_F(LivenessCheckTest, FreshFileEndsTheCheck) {
  WriteFile("KSpooler.liv", "1");
  EXPECT_FALSE(CheckLiveness(0));
  EXPECT_TRUE(LogEntries().empty());
}

TEST_F(LivenessCheckTest, MissingFileStopsTheSpoolerAfterElevenLooks) {
  EXPECT_TRUE(CheckLiveness(0));
  const std::vector<std::string> entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u) << "no spooler window, so no close message";
  // The numbers are the current minute, the reason and the file's minute: reason 0 is Missing, and
  // a file minute of -1 is logged as 0.
  EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(ZAVS\|\d+ 0 0)"))) << entries[0];
}

TEST_F(LivenessCheckTest, StaleFileStopsTheSpooler) {
  WriteFile("KSpooler.liv", "1");
  const std::string path = root_.ObjectStore() + "/KSpooler.liv";
  std::filesystem::last_write_time(path,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  EXPECT_TRUE(CheckLiveness(0));
  const std::vector<std::string> entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u);
  // The reason depends on when the test runs: at minute 12 the file says 7, and the difference 5
  // gives 1; at minute 2 it says 57, and -55 gives 2.
  EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(ZAVS\|\d+ [12] \d+)"))) << entries[0];
}

TEST(WatchdogLogTest, FormatsLikeTheSpoolersLog) {
  // The zeroed hour and second print as 00, so only the fields set below matter.
  ce::SYSTEMTIME t{};
  t.wYear = 2009;
  t.wMonth = 1;
  t.wDay = 1;
  t.wMinute = 5;
  EXPECT_EQ(FormatLogLine("ERR ", "ExitWD", t), "ERR  01.01.2009 00:05:00 ExitWD\n");
  EXPECT_EQ(FormatLogLine("STRT", nullptr, t), "STRT 01.01.2009 00:05:00 \n");
}

}  // namespace
}  // namespace wd
