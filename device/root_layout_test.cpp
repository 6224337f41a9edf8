/*
 * Plays power cycles on real temporary folders: a small template is built, PowerOn makes or
 * restores a root from it, and the files left on disk show what was kept, cleared or restored. The
 * fixture fills only the template, so a first Boot normally creates the root and a second one in
 * the same test acts as the reboot. What a test plants between the two is what the reboot has to
 * judge. CheckRootFolder is tested without the fixture, as it involves no template.
 */
#include "device/root_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "device/root_lock.h"
#include "device/test_folder.h"

namespace device {
namespace {
namespace fs = std::filesystem;
using testing::ReadHostFile;
using testing::TestFolder;
using testing::WriteHostFile;

class PowerOnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHostFile(templ / "objstore/ResidentFlash/Sample.prn", "sample");
    WriteHostFile(templ / "objstore/ResidentFlash/WWW/LOGOs/blank.bmp", "BM");
    WriteHostFile(templ / "objstore/Windows/Fonts/DejaVuSans.ttf", "font-from-rom");
  }
  // SetUp does not create this folder. A test that needs something in the root before the first
  // boot writes it there itself.
  std::string Root() const { return dir / "root"; }
  // Uses the default RomFiles::kCopied; the test of linked files calls PowerOn directly.
  PowerOnResult Boot() { return PowerOn(Root(), templ.path()); }

  TestFolder templ;
  TestFolder dir;
};

TEST_F(PowerOnTest, FirstBootCopiesTheTemplate) {
  PowerOnResult r = Boot();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.kind, BootKind::kFirstBoot);
  EXPECT_EQ(ReadHostFile(Root() + "/objstore/ResidentFlash/Sample.prn"), "sample");
  EXPECT_EQ(ReadHostFile(Root() + "/objstore/Windows/Fonts/DejaVuSans.ttf"), "font-from-rom");
  EXPECT_TRUE(fs::is_directory(Root() + "/paper"));
  EXPECT_TRUE(fs::is_directory(Root() + "/run"));
}

TEST_F(PowerOnTest, RebootKeepsFlashAndMediumAndClearsRam) {
  ASSERT_TRUE(Boot().ok);
  const std::string obj = Root() + "/objstore";
  WriteHostFile(obj + "/ResidentFlash/CFG.ini", "LANG=0\n");       // flash: kept
  // The template's flash is copied only when no flash folder is found, so the reboot has no step
  // that would bring this file back.
  fs::remove(obj + "/ResidentFlash/Sample.prn");                   // a deleted flash file stays deleted
  WriteHostFile(obj + "/Hard Disk/KSpooler.exe", "medium");        // inserted medium: kept
  WriteHostFile(obj + "/KSPOOLER.LOG", "STRT\n");                  // RAM
  WriteHostFile(obj + "/temp1", "job");                            // RAM
  WriteHostFile(obj + "/Temp/x/y", "deep");                        // RAM folder
  // The template has no file of this name, so MirrorTree removes it after descending into Fonts.
  WriteHostFile(obj + "/Windows/Fonts/myCOUR.ttf", "copied");      // RAM on top of ROM
  // RestoreFile compares size and modification time, not contents. Here the size already differs,
  // 6 bytes against 13, so the file is copied again.
  WriteHostFile(obj + "/Windows/Fonts/DejaVuSans.ttf", "spoilt");  // ROM file overwritten
  WriteHostFile(Root() + "/paper/0001.png", "paper");              // printed pieces stay

  PowerOnResult r = Boot();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.kind, BootKind::kReboot);
  EXPECT_EQ(ReadHostFile(obj + "/ResidentFlash/CFG.ini"), "LANG=0\n");
  EXPECT_FALSE(fs::exists(obj + "/ResidentFlash/Sample.prn"));
  EXPECT_EQ(ReadHostFile(obj + "/Hard Disk/KSpooler.exe"), "medium");
  EXPECT_FALSE(fs::exists(obj + "/KSPOOLER.LOG"));
  EXPECT_FALSE(fs::exists(obj + "/temp1"));
  EXPECT_FALSE(fs::exists(obj + "/Temp"));
  EXPECT_FALSE(fs::exists(obj + "/Windows/Fonts/myCOUR.ttf"));
  EXPECT_EQ(ReadHostFile(obj + "/Windows/Fonts/DejaVuSans.ttf"), "font-from-rom");
  EXPECT_TRUE(fs::exists(Root() + "/paper/0001.png"));
}

// Linked ROM files are the template's own; a file replaced whole in the
// root (as CopyFileW replaces one) leaves the template alone and is linked
// back at the next power-on.
TEST_F(PowerOnTest, LinkedRomFilesAreTheTemplatesAndComeBackAfterAReplace) {
  const std::string font = Root() + "/objstore/Windows/Fonts/DejaVuSans.ttf";
  const fs::path original = templ / "objstore/Windows/Fonts/DejaVuSans.ttf";
  ASSERT_TRUE(PowerOn(Root(), templ.path(), RomFiles::kLinked).ok);
  // True only when both paths lead to the same file on disk; a copy with equal contents would
  // fail. Both test folders must therefore be on one file system that has hard links, or PowerOn
  // falls back to copying.
  EXPECT_TRUE(fs::equivalent(font, original));
  EXPECT_FALSE(fs::equivalent(Root() + "/objstore/ResidentFlash/Sample.prn",
                              templ / "objstore/ResidentFlash/Sample.prn"))
      << "the flash is the device's own";
  WriteHostFile(font + ".new", "replaced");
  // The rename swaps the directory entry and leaves the linked file itself untouched. Writing into
  // the font directly would change the template too.
  fs::rename(font + ".new", font);
  EXPECT_EQ(ReadHostFile(original), "font-from-rom");
  ASSERT_TRUE(PowerOn(Root(), templ.path(), RomFiles::kLinked).ok);
  EXPECT_TRUE(fs::equivalent(font, original));
}

TEST_F(PowerOnTest, FlashFoundWithoutRegardToCase) {
  // Written before any boot, so PowerOn meets a root that already has a flash under another
  // spelling and reports a reboot. The clearing of RAM spares the name it found, not the constant.
  WriteHostFile(Root() + "/objstore/RESIDENTFLASH/CFG.ini", "mine");
  PowerOnResult r = Boot();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.kind, BootKind::kReboot);
  EXPECT_EQ(ReadHostFile(Root() + "/objstore/RESIDENTFLASH/CFG.ini"), "mine");
  // Holds only on a host file system that tells case apart; elsewhere both spellings lead to the
  // same folder.
  EXPECT_FALSE(fs::exists(Root() + "/objstore/ResidentFlash"));
}

TEST_F(PowerOnTest, RunSocketsAndLinksAreRemoved) {
  ASSERT_TRUE(Boot().ok);
  fs::create_symlink("/dev/null", Root() + "/run/COM1");
  WriteHostFile(Root() + "/run/debug.log", "kept");
  ASSERT_TRUE(Boot().ok);
  // symlink_status looks at the link itself. Following it would ask about /dev/null instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Root() + "/run/COM1")));
  EXPECT_TRUE(fs::exists(Root() + "/run/debug.log"));
}

TEST_F(PowerOnTest, MissingTemplateIsAnError) {
  PowerOnResult r = PowerOn(Root(), dir / "no-template");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("template"), std::string::npos) << r.error;
}

TEST(CheckRootFolder, RefusesAFolderThatIsNoDeviceRoot) {
  TestFolder dir;
  std::string error;
  EXPECT_TRUE(CheckRootFolder(dir / "new/root", &error)) << error;
  EXPECT_TRUE(fs::is_directory(dir / "new/root"));
  // The first call created the folder, so this one takes the branch for an existing path.
  EXPECT_TRUE(CheckRootFolder(dir / "new/root", &error)) << "an empty folder is fine";

  WriteHostFile(dir / "home/notes.txt", "mine");
  EXPECT_FALSE(CheckRootFolder(dir / "home", &error));
  EXPECT_NE(error.find("neither empty nor a device root"), std::string::npos) << error;

  WriteHostFile(dir / "afile", "x");
  // A regular file is refused before objstore/ or a lock is looked for.
  EXPECT_FALSE(CheckRootFolder(dir / "afile", &error));

  // A device that has taken the lock and not yet made objstore/: the lock
  // decides (a second device was told "neither empty nor a device root").
  WriteHostFile(RootLock::PathFor(dir / "booting"), "");
  EXPECT_TRUE(CheckRootFolder(dir / "booting", &error)) << error;
}

}  // namespace
}  // namespace device
