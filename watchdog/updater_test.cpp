/*
 * Checks the decision to update and the replacement itself on real files below a temporary device
 * root. Each test places an installed copy, a medium copy or both, with chosen creation times, and
 * then compares the outcome with the log lines. No spooler runs here, so the stop inside RunUpdate
 * finds neither a window nor a process and adds no entries of its own between BEFO and AFTE.
 */
#include "watchdog/updater.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "watchdog/watchdog_fixture.h"

namespace wd {
namespace {

class UpdaterTest : public testing::WatchdogTest {
 protected:
  // Gives a device file a creation time of 10.06.2026 12:00 plus `seconds`.
  // The host keeps no settable creation time: the platform reports the last
  // write in its place, so that is the time set here.
  static void SetCreationTime(const char16_t* path, int seconds) {
    // Zeroed first, so the milliseconds are 0 and two files given the same seconds get identical
    // times.
    ce::SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 6;
    t.wDay = 10;
    t.wHour = 12;
    t.wSecond = static_cast<ce::WORD>(seconds);
    ce::FILETIME creation;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(ce::SystemTimeToFileTime(&t, &creation));
    ce::HANDLE file = ce::CreateFileW(path, ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr,
                                      ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, ce::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ce::SetFileTime(file, &creation, nullptr, &creation));
    ce::CloseHandle(file);
  }
  void Install(const std::string& content, int seconds) {
    WriteFile("ResidentFlash/KSpooler.exe", content);
    // The time is set after the content, because writing the file would change it again.
    SetCreationTime(kInstalledSpooler, seconds);
  }
  void Insert(const std::string& content, int seconds) {
    WriteFile("Hard Disk/KSpooler.exe", content);
    SetCreationTime(kUpdateSpooler, seconds);
  }
};

TEST_F(UpdaterTest, NoMediumCopyNoUpdate) {
  Install("old program", 0);
  EXPECT_FALSE(UpdateCheck());
  // The installed file is described before the medium is tried, so its two lines appear even
  // though there is nothing to install. The size 11 is the length of "old program".
  EXPECT_EQ(LogEntries(),
            (std::vector<std::string>{"LENA|\\ResidentFlash\\KSpooler size=11", "APPT|10.06.2026 12:00:00"}));
}

TEST_F(UpdaterTest, SameCreationTimeOtherSizeIsNoUpdate) {
  Install("old program", 0);
  Insert("a longer new program", 0);
  // Sizes 11 and 20 differ, but both times format to 12:00:00, and only the formatted times are
  // compared.
  EXPECT_FALSE(UpdateCheck());
  EXPECT_EQ(LogEntries(),
            (std::vector<std::string>{"LENA|\\ResidentFlash\\KSpooler size=11", "APPT|10.06.2026 12:00:00",
                                      "LENV|\\Hard Disk\\KSpooler.exe size=20", "VERT|10.06.2026 12:00:00"}));
}

TEST_F(UpdaterTest, OtherCreationTimeIsAnUpdate) {
  Install("old program", 0);
  // One second is the smallest difference that counts, as the compared text ends with the seconds:
  // 12:00:00 against 12:00:01.
  Insert("new program", 1);
  EXPECT_TRUE(UpdateCheck());
}

TEST_F(UpdaterTest, MissingInstalledFileIsAnUpdate) {
  Insert("new program", 0);
  EXPECT_TRUE(UpdateCheck());
  // A missing installed file decides the matter before anything is described, so nothing is
  // logged.
  EXPECT_TRUE(LogEntries().empty());
}

TEST_F(UpdaterTest, UpdateInstallsTheNewCopyWhenNoneWasInstalled) {
  Insert("new program", 0);
  RunUpdate();
  EXPECT_EQ(ReadFile("ResidentFlash/KSpooler.exe"), "new program");
  EXPECT_FALSE(FileExists("Hard Disk/KSpooler.exe"));
  // Deleting a file that does not exist fails on the first try and on all ten retries, which gives
  // one error line after the loop. The copy is attempted regardless and succeeds.
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"BEFO|TerminateZOR", "AFTE|TerminateZOR",
                                                    "ERR |Could not DeleteFile"}));
}

TEST_F(UpdaterTest, UpdateReplacesTheInstalledCopy) {
  Install("old program", 0);
  Insert("new program", 1);
  RunUpdate();
  EXPECT_EQ(ReadFile("ResidentFlash/KSpooler.exe"), "new program");
  EXPECT_FALSE(FileExists("Hard Disk/KSpooler.exe"));
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"BEFO|TerminateZOR", "AFTE|TerminateZOR"}));
}

TEST_F(UpdaterTest, FailedCopyKeepsTheMediumCopy) {
  // A non-empty directory under the program's name can be neither deleted as a file nor
  // overwritten by the copy, so both steps fail.
  std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/KSpooler.exe/x");
  Insert("new program", 0);
  RunUpdate();
  EXPECT_TRUE(FileExists("Hard Disk/KSpooler.exe"));
  const std::vector<std::string> entries = LogEntries();
  ASSERT_GE(entries.size(), 1u);
  // Only the last entry matters: RunUpdate returns right after this line and so never reaches the
  // deletion of the medium copy.
  EXPECT_EQ(entries.back(), "ERR |Could not CopyFile");
}

}  // namespace
}  // namespace wd
