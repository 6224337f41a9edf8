/*
 * Runs the device's name-based file calls (search, copy, move, delete, folders, attributes, free
 * space) against a temporary device root. Tests plant files from the host side, act on them
 * through device paths in varying case, and then look at the host files again, so a wrong mapping
 * shows up as well as a wrong result. Refused calls are checked by return value and, in nearly all
 * cases, by the last error, which has to be read before another call can change it.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace {

using namespace ce;

// The root is a member, and gtest builds a new fixture object for each test, so no test may count
// on files planted by another.
class Names : public ::testing::Test {
 protected:
  // Reads past the device calls, straight from the host. A file that cannot be opened gives an
  // empty string, so comparing with non-empty text also proves that the file exists under exactly
  // this spelling.
  std::string HostContent(const std::string& relative) {
    std::ifstream in(root.ObjectStore() + "/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Collects a whole search in the order it is delivered, so comparing the result checks the
  // sorting too. A search that cannot start gives an empty list whatever the reason; a test that
  // cares about the reason has to call FindFirstFileW itself.
  std::vector<std::string> Find(const char16_t* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    // The first call has already filled in an entry, so it is stored before the next one is asked
    // for.
    do {
      names.push_back(text::Utf8FromWide(data.cFileName));
    } while (FindNextFileW(find, &data));
    // Any failure ends the loop; only this error means that the list was walked to its end. It is
    // read before FindClose, which could set another.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
  }
  ce::testing::TempDeviceRoot root;
};

struct FindCase {
  const char16_t* pattern;
  std::vector<std::string> names;
};

TEST_F(Names, FindMatchesWildcardsWithoutCase) {
  // README has no dot, which shows that "*.*" is not taken literally.
  for (const char* name : {"LOGO1.bmp", "logo2.BMP", "blank.bmp", "LOGO.txt", "README"}) {
    root.WriteObjectStoreFile(std::string("ResidentFlash/WWW/LOGOs/") + name, "x");
  }
  std::filesystem::create_directories(root.ObjectStore() + "/ResidentFlash/WWW/LOGOs/sub");
  // Expected names stand in code unit order: capitals come before small letters, and "LOGO.txt"
  // before "LOGO1.bmp" because '.' (0x2E) is below '1' (0x31).
  const FindCase cases[] = {
      {u"\\ResidentFlash\\WWW\\LOGOs\\LOGO*.bmp", {"LOGO1.bmp", "logo2.BMP"}},
      {u"\\residentflash\\www\\logos\\*.*",
       {"LOGO.txt", "LOGO1.bmp", "README", "blank.bmp", "logo2.BMP", "sub"}},
      {u"\\ResidentFlash\\WWW\\LOGOs\\*",
       {"LOGO.txt", "LOGO1.bmp", "README", "blank.bmp", "logo2.BMP", "sub"}},
      {u"\\ResidentFlash\\WWW\\LOGOs\\logo?.bmp", {"LOGO1.bmp", "logo2.BMP"}},
      {u"\\ResidentFlash\\WWW\\LOGOs\\BLANK.BMP", {"blank.bmp"}},
      {u"\\ResidentFlash\\WWW\\LOGOs\\*.gif", {}},
      {u"\\NoSuchFolder\\*.*", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.pattern), c.names) << text::Utf8FromWide(c.pattern);
  }
  // Find returns an empty list for both of these, so the last error is needed to tell an existing
  // folder without a match from a folder that is missing.
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(u"\\ResidentFlash\\WWW\\LOGOs\\*.gif", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(u"\\NoSuchFolder\\*.*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(u"\\..\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Names, FindListsNoLinkThatLeadsOut) {
  root.WriteObjectStoreFile("ResidentFlash/FONTS/a.ttf", "font");
  std::filesystem::create_directories(root.Path() + "/secret");
  // This link leads to a folder outside the object store and must not be listed, while b.ttf
  // points at a file inside it and must be.
  std::filesystem::create_symlink(root.Path() + "/secret", root.ObjectStore() + "/ResidentFlash/FONTS/out");
  std::filesystem::create_symlink(root.ObjectStore() + "/ResidentFlash/FONTS/a.ttf",
                                  root.ObjectStore() + "/ResidentFlash/FONTS/b.ttf");
  EXPECT_EQ(Find(u"\\ResidentFlash\\FONTS\\*"), (std::vector<std::string>{"a.ttf", "b.ttf"}));
}

TEST_F(Names, FindDataCarriesSizeAndKind) {
  root.WriteObjectStoreFile("ResidentFlash/Drivers/a.dll", "12345");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"\\ResidentFlash\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(text::Utf8FromWide(data.cFileName), "Drivers");
  // Compared whole, since a folder carries the directory bit and no other; for the file below only
  // that bit is masked out, because files also have the archive bit.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(find);
  find = FindFirstFileW(u"\\ResidentFlash\\Drivers\\*.*", &data);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(find);
}

TEST_F(Names, CopyKeepsContentModeAndWriteTime) {
  root.WriteObjectStoreFile("Hard Disk/KSpooler.exe", "ELF...");
  std::string source = root.ObjectStore() + "/Hard Disk/KSpooler.exe";
  // The execute bits have no counterpart among the device's attributes, so they are set and
  // checked on the host.
  chmod(source.c_str(), 0755);
  EXPECT_TRUE(CopyFileW(u"\\Hard Disk\\KSpooler.exe", u"\\ResidentFlash\\KSpooler.exe", FALSE));
  EXPECT_EQ(HostContent("ResidentFlash/KSpooler.exe"), "ELF...");
  struct stat a, b;
  stat(source.c_str(), &a);
  stat((root.ObjectStore() + "/ResidentFlash/KSpooler.exe").c_str(), &b);
  EXPECT_EQ(b.st_mode & 0777, 0755u) << "an installed program must stay executable";
  // Whole seconds only: a copy that loses the fraction of the write time still passes.
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);

  // With failIfExists set, the copy made above is now in the way.
  EXPECT_FALSE(CopyFileW(u"\\Hard Disk\\KSpooler.exe", u"\\ResidentFlash\\KSpooler.exe", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(CopyFileW(u"\\Hard Disk\\missing.exe", u"\\ResidentFlash\\x.exe", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Both names lead to one host file. A copy that truncated its target before reading would
  // destroy the source, so the content is checked as well as the refusal.
  EXPECT_FALSE(CopyFileW(u"\\Hard Disk\\KSpooler.exe", u"\\hard disk\\KSPOOLER.EXE", FALSE));
  EXPECT_EQ(HostContent("Hard Disk/KSpooler.exe"), "ELF...") << "a copy onto itself emptied the file";
}

TEST_F(Names, MoveDeleteAndFolders) {
  EXPECT_TRUE(CreateDirectoryW(u"\\ResidentFlash\\KSPOOL", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"\\residentflash\\kspool", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last component may be new; missing parents are not created.
  EXPECT_FALSE(CreateDirectoryW(u"\\a\\b\\c", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  root.WriteObjectStoreFile("ResidentFlash/KSPOOL/1", "job");
  root.WriteObjectStoreFile("ResidentFlash/KSPOOL/2", "other");
  EXPECT_FALSE(MoveFileW(u"\\ResidentFlash\\KSPOOL\\1", u"\\ResidentFlash\\KSPOOL\\2"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileW(u"\\ResidentFlash\\KSPOOL\\1", u"\\ResidentFlash\\KSPOOL\\3"));
  EXPECT_EQ(HostContent("ResidentFlash/KSPOOL/3"), "job");
  EXPECT_FALSE(MoveFileW(u"\\ResidentFlash\\KSPOOL\\1", u"\\x"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Jobs 2 and 3 are still inside, so the folder has to survive this call for the deletions below
  // to work.
  EXPECT_FALSE(RemoveDirectoryW(u"\\ResidentFlash\\KSPOOL"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(DeleteFileW(u"\\ResidentFlash\\KSPOOL"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW(u"\\ResidentFlash\\KSPOOL\\2"));
  // Deleted by another case of the folder's name; the same file asked for again is then missing.
  EXPECT_TRUE(DeleteFileW(u"\\ResidentFlash\\kspool\\3"));
  EXPECT_FALSE(DeleteFileW(u"\\ResidentFlash\\KSPOOL\\3"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(u"\\ResidentFlash\\KSPOOL"));
  EXPECT_EQ(GetFileAttributesW(u"\\ResidentFlash\\KSPOOL"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(RemoveDirectoryW(u"\\"));
}

// MoveFileExW: what replaces, what is refused and what stays as it was.
struct MoveExCase {
  const char* what;
  DWORD flags;
  // What stands at the target's name before the move.
  enum { NoTarget, File, ReadOnlyFile, Folder } target;
  bool moved;
  // Compared only when `moved` is false, so rows that succeed carry 0.
  DWORD error;
};

TEST_F(Names, MoveExReplacesOnlyWhenAskedAndOnlyAFile) {
  const MoveExCase cases[] = {
      {"replace an existing file", MOVEFILE_REPLACE_EXISTING, MoveExCase::File, true, 0},
      {"replace, on the disk before it returns", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH,
       MoveExCase::File, true, 0},
      {"replace allowing a copy", MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED, MoveExCase::File, true,
       0},
      {"no flags: an existing file stays", 0, MoveExCase::File, false, ERROR_ALREADY_EXISTS},
      {"copy allowed is no replace", MOVEFILE_COPY_ALLOWED, MoveExCase::File, false, ERROR_ALREADY_EXISTS},
      {"no flags, nothing in the way", 0, MoveExCase::NoTarget, true, 0},
      {"a read-only file is not replaced", MOVEFILE_REPLACE_EXISTING, MoveExCase::ReadOnlyFile, false,
       ERROR_ACCESS_DENIED},
      {"a folder is not replaced", MOVEFILE_REPLACE_EXISTING, MoveExCase::Folder, false, ERROR_ACCESS_DENIED},
      {"a move at the next start is not offered", MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT,
       MoveExCase::File, false, ERROR_INVALID_PARAMETER},
  };
  for (const MoveExCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts from an empty folder. The row before may have left a moved file or, after
    // the Folder case, a directory where this row has to write a file.
    std::filesystem::remove_all(root.ObjectStore() + "/ResidentFlash");
    root.WriteObjectStoreFile("ResidentFlash/FileNumber.txt.new", "new");
    const std::string target = root.ObjectStore() + "/ResidentFlash/FileNumber.txt";
    if (c.target == MoveExCase::Folder) {
      std::filesystem::create_directories(target);
    } else if (c.target != MoveExCase::NoTarget) {
      root.WriteObjectStoreFile("ResidentFlash/FileNumber.txt", "old");
      // The mode changes after the content is written; 0444 clears the owner's write bit, which is
      // what counts as read-only.
      if (c.target == MoveExCase::ReadOnlyFile) chmod(target.c_str(), 0444);
    }
    // Cleared so that an error left by an earlier row cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(
        MoveFileExW(u"\\ResidentFlash\\FileNumber.txt.new", u"\\residentflash\\FileNumber.txt", c.flags),
        c.moved ? TRUE : FALSE);
    if (c.moved) {
      EXPECT_EQ(HostContent("ResidentFlash/FileNumber.txt"), "new");
      EXPECT_FALSE(std::filesystem::exists(target + ".new"));
    } else {
      // A refused move must change nothing: the source keeps its content, and so does a target
      // that was a file.
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(HostContent("ResidentFlash/FileNumber.txt.new"), "new") << "the source stays";
      if (c.target == MoveExCase::File || c.target == MoveExCase::ReadOnlyFile) {
        EXPECT_EQ(HostContent("ResidentFlash/FileNumber.txt"), "old");
      }
    }
    if (c.target == MoveExCase::ReadOnlyFile) chmod(target.c_str(), 0644);
  }
}

TEST_F(Names, MoveExOfWhatIsNotThere) {
  root.WriteObjectStoreFile("ResidentFlash/CFG.ini", "x");
  // The target exists but the source does not, so replacing must not touch CFG.ini.
  EXPECT_FALSE(
      MoveFileExW(u"\\ResidentFlash\\CFG.in_", u"\\ResidentFlash\\CFG.ini", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(u"\\ResidentFlash\\CFG.ini", u"\\Nowhere\\CFG.ini", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(u"\\ResidentFlash\\CFG.ini", u"\\..\\CFG.ini", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // CFG.ini was the target of the first refused move and the source of the other two.
  EXPECT_EQ(HostContent("ResidentFlash/CFG.ini"), "x");
  // The same file by another case of its name: nothing to replace.
  EXPECT_TRUE(
      MoveFileExW(u"\\ResidentFlash\\CFG.ini", u"\\residentflash\\cfg.INI", MOVEFILE_REPLACE_EXISTING));
  // Read under the old spelling, so on a host that tells case apart this also shows that the file
  // kept its name.
  EXPECT_EQ(HostContent("ResidentFlash/CFG.ini"), "x");
}

TEST_F(Names, AttributesAndSpace) {
  root.WriteObjectStoreFile("ResidentFlash/CFG.ini", "abc");
  EXPECT_EQ(GetFileAttributesW(u"\\ResidentFlash"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"\\ResidentFlash\\cfg.ini") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(u"\\ResidentFlash\\CFG.ini", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_EQ(GetFileAttributesW(u"\\nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Starting from zero, a total above zero proves that the call filled it in. Only relations are
  // checked, as the test does not fix the size of the disk.
  ULARGE_INTEGER available{0}, total{0}, free{0};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\ResidentFlash", &available, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(available.QuadPart, total.QuadPart);
  STORE_INFORMATION store{};
  ASSERT_TRUE(GetStoreInformation(&store));
  EXPECT_GT(store.dwStoreSize, 0u);
  EXPECT_LE(store.dwFreeSize, store.dwStoreSize);
}

}  // namespace
