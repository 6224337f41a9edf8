/*
 * Runs InstallSpooler on temporary folders that stand for the build, the flash and the scratch
 * folder, and checks the outcome together with what is left on disk. A table covers the states the
 * flash can be in, and separate tests cover a missing build and a full disk. CopyHostFile, which
 * does the copying underneath, is tested directly for its error codes and for overwriting.
 */
#include "device/spooler_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "device/host_copy.h"
#include "device/test_folder.h"

namespace device {
namespace {
namespace fs = std::filesystem;
using testing::ReadHostFile;
using testing::WriteHostFile;

// What the flash holds before the install, relative to the build: the time decides, and the size
// only when the times are equal.
enum class FlashHolds { kNothing, kOlderBuild, kSameBuild, kNewerBuild, kSameTimeOtherSize };

struct InstallCase {
  FlashHolds flash;
  InstallOutcome outcome;
  bool flashHasBuild;  // afterwards
};

TEST(InstallSpooler, InstallsOnlyOverNothingOrAnOlderBuild) {
  const InstallCase cases[] = {
      {FlashHolds::kNothing, InstallOutcome::kInstalled, true},
      {FlashHolds::kOlderBuild, InstallOutcome::kInstalled, true},
      {FlashHolds::kSameBuild, InstallOutcome::kKeptSame, true},
      // A spooler that came on an update medium after this build stays.
      {FlashHolds::kNewerBuild, InstallOutcome::kKeptNewer, false},
      // A torn earlier copy with the build's time is replaced.
      {FlashHolds::kSameTimeOtherSize, InstallOutcome::kInstalled, true},
  };
  for (const InstallCase& c : cases) {
    testing::TestFolder dir;
    const std::string built = dir / "bin/KSpooler";
    const std::string flash = dir / "objstore/ResidentFlash/KSpooler.exe";
    // InstallSpooler creates the folders above the flash file, but not the scratch folder.
    fs::create_directories(dir / "run");
    WriteHostFile(built, "build-1234");
    const auto builtTime = fs::last_write_time(built);
    switch (c.flash) {
      case FlashHolds::kNothing:
        break;
      case FlashHolds::kOlderBuild:
        WriteHostFile(flash, "old");
        fs::last_write_time(flash, builtTime - std::chrono::hours(1));
        break;
      case FlashHolds::kSameBuild:
        WriteHostFile(flash, "build-1234");
        fs::last_write_time(flash, builtTime);
        break;
      case FlashHolds::kNewerBuild:
        WriteHostFile(flash, "newer");
        fs::last_write_time(flash, builtTime + std::chrono::hours(1));
        break;
      case FlashHolds::kSameTimeOtherSize:
        // Three bytes against the ten of "build-1234": with equal times, only the size comparison
        // can tell them apart.
        WriteHostFile(flash, "bui");
        fs::last_write_time(flash, builtTime);
        break;
    }
    InstallResult r = InstallSpooler(built, flash, dir / "run");
    SCOPED_TRACE(static_cast<int>(c.flash));
    EXPECT_EQ(r.outcome, c.outcome) << r.message;
    // Compares two booleans, so the newer case also demands that the build's content is not there.
    EXPECT_EQ(ReadHostFile(flash) == "build-1234", c.flashHasBuild);
    if (c.flashHasBuild) {
      // This equality is what makes the next install of the same build end in kKeptSame.
      EXPECT_EQ(fs::last_write_time(flash), builtTime) << "the copy keeps the build's time";
      struct stat st {};
      ASSERT_EQ(stat(flash.c_str(), &st), 0);
      EXPECT_TRUE(st.st_mode & S_IXUSR) << "the installed program is executable";
    }
    // Holds for each case: a kept file never starts a copy, and an installed one was renamed out
    // of the folder.
    EXPECT_TRUE(fs::is_empty(dir / "run")) << "no temporary copy is left";
  }
}

TEST(InstallSpooler, NoBuildIsReported) {
  testing::TestFolder dir;
  // Nothing exists at the build path, so the install returns before it looks at the flash or
  // creates its folder.
  InstallResult r = InstallSpooler(dir / "bin/KSpooler", dir / "flash/KSpooler.exe", dir.path());
  EXPECT_EQ(r.outcome, InstallOutcome::kNoBuild);
  EXPECT_FALSE(fs::exists(dir / "flash/KSpooler.exe"));
}

// A full disk while the build is copied: the boot report says so (the
// library's copy said "Input/output error"), and nothing is left behind.
// The temporary copy is made to land on /dev/full, where every write fails
// with ENOSPC.
TEST(InstallSpooler, AFullDiskIsReportedAsNoSpace) {
  testing::TestFolder dir;
  const std::string built = dir / "bin/KSpooler";
  const std::string flash = dir / "objstore/ResidentFlash/KSpooler.exe";
  WriteHostFile(built, std::string(200000, 'x'));
  fs::create_directories(dir / "run");
  // Must match the name that CopyKeepingTime builds from the target's file name and this process's
  // pid. With any other name the copy would miss the link and succeed.
  const fs::path temp = dir / ("run/KSpooler.exe." + std::to_string(getpid()) + ".part");
  fs::create_symlink("/dev/full", temp);
  InstallResult r = InstallSpooler(built, flash, dir / "run");
  EXPECT_EQ(r.outcome, InstallOutcome::kFailed);
  EXPECT_NE(r.message.find("No space left on device"), std::string::npos) << r.message;
  EXPECT_FALSE(fs::exists(flash));
  // fs::remove takes away the link itself and leaves /dev/full alone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << "the temporary copy is removed";
}

TEST(CopyHostFile, ReportsTheHostsOwnError) {
  testing::TestFolder dir;
  WriteHostFile(dir / "a", "abc");
  struct Case {
    std::string from, to;
    std::errc error;
  };
  const Case cases[] = {
      {dir / "a", "/dev/full", std::errc::no_space_on_device},
      {dir / "missing", dir / "b", std::errc::no_such_file_or_directory},
      {dir / "a", dir / "no/folder/b", std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    std::error_code ec;
    EXPECT_FALSE(CopyHostFile(c.from, c.to, ec));
    EXPECT_EQ(ec, std::make_error_code(c.error)) << ec.message();
  }
  // The target starts out longer than the source: without truncation the result would be "abconger
  // file than the copy".
  WriteHostFile(dir / "b", "a longer file than the copy");
  std::error_code ec;
  ASSERT_TRUE(CopyHostFile(dir / "a", dir / "b", ec)) << ec.message();
  EXPECT_EQ(ReadHostFile(dir / "b"), "abc");
}

}  // namespace
}  // namespace device
