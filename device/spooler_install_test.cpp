#include "device/spooler_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "device/test_folder.h"

namespace device {
namespace {
namespace fs = std::filesystem;
using testing::ReadHostFile;
using testing::WriteHostFile;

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
        WriteHostFile(flash, "bui");
        fs::last_write_time(flash, builtTime);
        break;
    }
    InstallResult r = InstallSpooler(built, flash, dir / "run");
    SCOPED_TRACE(static_cast<int>(c.flash));
    EXPECT_EQ(r.outcome, c.outcome) << r.message;
    EXPECT_EQ(ReadHostFile(flash) == "build-1234", c.flashHasBuild);
    if (c.flashHasBuild) {
      EXPECT_EQ(fs::last_write_time(flash), builtTime) << "the copy keeps the build's time";
      struct stat st {};
      ASSERT_EQ(stat(flash.c_str(), &st), 0);
      EXPECT_TRUE(st.st_mode & S_IXUSR) << "the installed program is executable";
    }
    EXPECT_TRUE(fs::is_empty(dir / "run")) << "no temporary copy is left";
  }
}

TEST(InstallSpooler, NoBuildIsReported) {
  testing::TestFolder dir;
  InstallResult r = InstallSpooler(dir / "bin/KSpooler", dir / "flash/KSpooler.exe", dir.path());
  EXPECT_EQ(r.outcome, InstallOutcome::kNoBuild);
  EXPECT_FALSE(fs::exists(dir / "flash/KSpooler.exe"));
}

}  // namespace
}  // namespace device
