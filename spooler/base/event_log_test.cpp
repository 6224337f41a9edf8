/*
 * Tests the log's line format, its trimming and the liveness file. The format tests call
 * FormatLogLine with a fixed time, so whole lines compare exactly. The fixture tests write through
 * WriteLog or WriteLivenessFile and read the files back; their time is the system's, so dates are
 * matched by pattern or left out. LogEntries yields code and text joined by a bar, without the
 * time.
 */
#include "spooler/base/event_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

// Single-digit day, month, hour, minute and second reveal any missing zero padding.
ce::SYSTEMTIME FifthOfMarch() {
  ce::SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 5;
  t.wHour = 7;
  t.wMinute = 4;
  t.wSecond = 9;
  return t;
}

TEST(FormatLogLineTest, HoldsCodeDateTimeAndText) {
  EXPECT_EQ(FormatLogLine("STRT", "PLOVEN-600   Ver.1.50", FifthOfMarch()),
            "STRT 05.03.2026 07:04:09 PLOVEN-600   Ver.1.50\n");
  EXPECT_EQ(FormatLogLine("ERR ", "Exit KSPOOLER", FifthOfMarch()),
            "ERR  05.03.2026 07:04:09 Exit KSPOOLER\n");
  EXPECT_EQ(FormatLogLine("STRT", nullptr, FifthOfMarch()), "STRT 05.03.2026 07:04:09 \n");
}

TEST(FormatLogLineTest, CutsTheTextTo279Characters) {
  const std::string text = std::string(279, 'a') + std::string(121, 'b');
  EXPECT_EQ(FormatLogLine("IPAD", text.c_str(), FifthOfMarch()),
            "IPAD 05.03.2026 07:04:09 " + std::string(279, 'a') + "\n");
}

TEST(FormatLogLineTest, AnOverlongCodeStillEndsTheLine) {
  const std::string code(400, 'C');
  const std::string line = FormatLogLine(code.c_str(), "text", FifthOfMarch());
  // The 320-byte buffer leaves room for 319 characters, and the last of these is overwritten with
  // the line feed.
  EXPECT_EQ(line.size(), 319u);
  EXPECT_EQ(line.back(), '\n');
}

class EventLogTest : public testing::SpoolerTest {};

TEST_F(EventLogTest, AppendsOneLinePerCall) {
  WriteLog("REMV", "\\RESIDENTFLASH\\KSPOOL\\IN\\7");
  WriteLog("EXIT");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(REMV \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d \\RESIDENTFLASH\\KSPOOL\\IN\\7)")))
      << lines[0];
  EXPECT_EQ(LogEntries()[1], "EXIT|");
}

TEST_F(EventLogTest, KeepsTheNewestHalfWhenItPassesTheBound) {
  std::string old;
  // Stops at the first line that passes the bound, so the single WriteLog below already triggers
  // the trim.
  for (int i = 0; old.size() <= static_cast<std::size_t>(kEventLogBound); ++i) {
    old += "OLD  01.01.2026 00:00:00 line " + std::to_string(i) + "\n";
  }
  WriteFile("KSPOOLER.LOG", old);
  WriteLog("NEW ", "after the bound");
  const std::string log = ReadFile("KSPOOLER.LOG");
  EXPECT_LE(log.size(), static_cast<std::size_t>(kEventLogBound / 2));
  // The trim reads the last 524288 bytes and drops everything through the first line feed, here at
  // most one line of 36 bytes, so a slack of 100 is enough.
  EXPECT_GT(log.size(), static_cast<std::size_t>(kEventLogBound / 2 - 100));
  EXPECT_EQ(log.compare(0, 4, "OLD "), 0) << "the log no longer starts at a line";
  EXPECT_EQ(LogEntries().back(), "NEW |after the bound");
  EXPECT_FALSE(FileExists("KSPOOLER.LOG.tmp"));
  const std::string lastOld = old.substr(old.rfind("OLD ", old.size() - 2));
  EXPECT_NE(log.find(lastOld), std::string::npos) << "the newest old line was lost";
}

TEST_F(EventLogTest, LivenessFileAndDateFileAreRewritten) {
  WriteLivenessFile();
  EXPECT_EQ(ReadFile("KSpooler.liv"), "1");
  EXPECT_TRUE(std::regex_match(ReadFile("ResidentFlash/datetime.txt"),
                               std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")))
      << ReadFile("ResidentFlash/datetime.txt");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(EventLogTest, LivenessFileIsWrittenWhileAReaderHoldsIt) {
  WriteLivenessFile();
  // Both handles must share reading and writing, or the second WriteLivenessFile could not open
  // the file and would log an ERR line.
  ce::HANDLE reader =
      ce::CreateFileW(kLivenessPath, ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                      ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, ce::INVALID_HANDLE_VALUE);
  WriteLivenessFile();
  ce::CloseHandle(reader);
  EXPECT_EQ(ReadFile("KSpooler.liv"), "1");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(EventLogTest, LivenessFileThatCannotBeWrittenIsLogged) {
  // A directory at the file's path makes the open fail, which leads into the logging branch.
  std::filesystem::create_directories(root_.ObjectStore() + "/KSpooler.liv");
  WriteLivenessFile();
  ASSERT_EQ(LogEntries().size(), 1u);
  EXPECT_EQ(LogEntries()[0], "ERR|Could not open source file");
  EXPECT_TRUE(FileExists("ResidentFlash/datetime.txt")) << "the date file is written in both cases";
}

}  // namespace
}  // namespace spooler
