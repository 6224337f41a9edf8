/*
 * Checks how device paths, written with backslashes and in mixed case, become host paths under the
 * object store. The fixture fills a temporary device root with files, Cyrillic names and symbolic
 * links that stay inside the store or lead out of it. Two tables then run through
 * host::HostPathOf: refused paths with the exact last error they must leave, and accepted paths
 * with the host spelling they must give. Code page 1251 input and the comparison without regard to
 * case have short tests of their own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/fs.h"
#include "platform/kernel/device_path.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace {

using namespace ce;

class DevicePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root.WriteObjectStoreFile("ResidentFlash/CFG.ini", "LANG=0\n");
    root.WriteObjectStoreFile("Hard Disk/KSpooler.exe", "new");
    root.WriteObjectStoreFile("ResidentFlash/Папка/Файл.txt", "x");
    // The target of the links that lead out; it lies beside the object store, not in it.
    outside = root.Path() + "/outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, root.ObjectStore() + "/LinkOut");
    std::filesystem::create_symlink("/nonexistent/target", root.ObjectStore() + "/Dangling");
    // A link that stays inside, so an allowed link can be told from a refused one. Behind it,
    // \Flash\Up still leads out.
    std::filesystem::create_directory_symlink(root.ObjectStore() + "/ResidentFlash",
                                              root.ObjectStore() + "/Flash");
    // The dots count from ResidentFlash, which holds the link: one step up to the object store,
    // the second above it.
    std::filesystem::create_symlink("../../outside", root.ObjectStore() + "/ResidentFlash/Up");
  }

  ce::testing::TempDeviceRoot root;
  std::string outside;
};

struct Refused {
  const char16_t* path;
  DWORD error;
  const char* why;
};

TEST_F(DevicePaths, EscapesAndMalformedPathsAreRefused) {
  const Refused cases[] = {
      {u"..\\outside", ERROR_ACCESS_DENIED, "parent of the root"},
      {u"\\..\\outside", ERROR_ACCESS_DENIED, "parent of the root"},
      {u"\\ResidentFlash\\..\\..\\outside", ERROR_ACCESS_DENIED, "climbs out"},
      {u"\\ResidentFlash\\..\\CFG.ini", ERROR_ACCESS_DENIED, "any .. component"},
      {u"\\ResidentFlash/../../outside", ERROR_ACCESS_DENIED, "forward slashes"},
      {u"/etc/passwd", ERROR_ACCESS_DENIED, "host absolute path"},
      {u"C:\\Windows", ERROR_ACCESS_DENIED, "drive letter"},
      {u"c:x", ERROR_ACCESS_DENIED, "drive-relative"},
      {u"\\LinkOut\\file", ERROR_ACCESS_DENIED, "link pointing out"},
      {u"\\linkout", ERROR_ACCESS_DENIED, "link pointing out, other case"},
      {u"\\Dangling", ERROR_ACCESS_DENIED, "dangling link (creating through it would leave)"},
      {u"\\ResidentFlash\\Up\\x", ERROR_ACCESS_DENIED, "relative link pointing out"},
      {u"\\Flash\\Up", ERROR_ACCESS_DENIED, "link out behind a link in"},
      {u"", ERROR_INVALID_NAME, "empty"},
      {u"\\a\x01b", ERROR_INVALID_NAME, "control character"},
      {u"\\a:b", ERROR_INVALID_NAME, "colon inside"},
      {u"\\a*b", ERROR_INVALID_NAME, "wildcard outside a search"},
      {u"\\a|b", ERROR_INVALID_NAME, "pipe"},
  };
  for (const auto& c : cases) {
    // A refused path must leave the output string as it was.
    std::string host = "untouched";
    // Cleared so that the error of the previous row cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(host::HostPathOf(std::u16string(c.path), &host)) << c.why;
    EXPECT_EQ(GetLastError(), c.error) << c.why;
    EXPECT_EQ(host, "untouched") << c.why;
  }
  // Plain letters, so the length alone can be the cause of the refusal.
  std::u16string tooLong = u"\\" + std::u16string(300, u'a');
  std::string host;
  EXPECT_FALSE(host::HostPathOf(tooLong, &host));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

struct Mapped {
  const char16_t* path;
  const char* host;  // relative to the object store
};

// Parts that exist take the spelling on disk, and missing parts keep the caller's: cfg.INI gives
// CFG.ini, but New\Name.TXT comes back as written. Doubled separators and single dots drop out.
TEST_F(DevicePaths, NamesAreFoundWithoutRegardToCase) {
  const Mapped cases[] = {
      {u"\\", ""},
      {u"\\ResidentFlash\\CFG.ini", "/ResidentFlash/CFG.ini"},
      {u"\\RESIDENTFLASH\\cfg.INI", "/ResidentFlash/CFG.ini"},
      {u"\\residentflash\\\\cfg.ini", "/ResidentFlash/CFG.ini"},
      {u"\\Hard Disk\\KSPOOLER.EXE", "/Hard Disk/KSpooler.exe"},
      {u"\\ResidentFlash\\.\\CFG.ini", "/ResidentFlash/CFG.ini"},
      {u"ResidentFlash\\CFG.ini", "/ResidentFlash/CFG.ini"},
      {u"\\ResidentFlash\\ПАПКА\\файл.TXT", "/ResidentFlash/Папка/Файл.txt"},
      {u"\\ResidentFlash\\New\\Name.TXT", "/ResidentFlash/New/Name.TXT"},
      {u"\\Flash\\cfg.ini", "/Flash/CFG.ini"},  // a link that stays inside
  };
  for (const auto& c : cases) {
    std::string host;
    ASSERT_TRUE(host::HostPathOf(std::u16string(c.path), &host)) << std::string(c.host);
    EXPECT_EQ(host, root.ObjectStore() + c.host);
  }
}

TEST_F(DevicePaths, EightBitPathsAreCodePage1251) {
  std::string host;
  // "\ResidentFlash\папка" in code page 1251.
  ASSERT_TRUE(host::HostPathOf("\\ResidentFlash\\\xEF\xE0\xEF\xEA\xE0", &host));
  // The bytes spell the name in lower case and the folder on disk has a capital, so decoding and
  // case matching are checked together.
  EXPECT_EQ(host, root.ObjectStore() + "/ResidentFlash/Папка");
}

TEST(FoldCase, CoversLatinAndCyrillic) {
  EXPECT_TRUE(host::EqualNoCase(u"KSpooler.EXE", u"kspooler.exe"));
  EXPECT_TRUE(host::EqualNoCase(u"ЁЖИК", u"ёжик"));
  EXPECT_FALSE(host::EqualNoCase(u"a", u"b"));
  // A common beginning is not enough; the lengths must agree.
  EXPECT_FALSE(host::EqualNoCase(u"ab", u"a"));
}

}  // namespace
