/*
 * Exercises file handles, stream functions, device names and atomic replacement against a
 * temporary object store. Calls go in through the device interface, and results are mostly checked
 * from the host side by reading the real file, so an error in the tested layer cannot hide itself.
 * The last error is compared right after the call that sets it, on success as well as failure
 * where callers depend on it. The device opener is the one piece of process-wide state set through
 * this interface that a test puts back by hand.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace {

using namespace ce;

class Files : public ::testing::Test {
 protected:
  // Reads past the tested layer, straight from the host. A missing file gives an empty string, so
  // its absence has to be checked with stat.
  std::string HostContent(const std::string& relative) {
    std::ifstream in(root.ObjectStore() + "/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ce::testing::TempDeviceRoot root;
};

// One row: the disposition and whether the file is there before, then the outcome, the last error
// and the content left behind.
struct Disposition {
  DWORD disposition;
  bool fileExists;
  bool opens;
  DWORD lastError;
  const char* contentAfter;  // nullptr: no file
};

TEST_F(Files, CreationDispositions) {
  const Disposition cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    // Each row starts without the file, whatever the row before it left.
    std::remove((root.ObjectStore() + "/f.txt").c_str());
    if (c.fileExists) root.WriteObjectStoreFile("f.txt", "old");
    HANDLE file =
        CreateFileW(u"\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    // Taken at once, before other calls can replace it; successful rows are compared too.
    DWORD error = GetLastError();
    SCOPED_TRACE(::testing::Message() << "disposition " << c.disposition << " exists " << c.fileExists);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(error, c.lastError);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    struct stat info;
    // HostContent could not tell a missing file from an empty one.
    if (c.contentAfter == nullptr) {
      EXPECT_NE(stat((root.ObjectStore() + "/f.txt").c_str(), &info), 0);
    } else {
      EXPECT_EQ(HostContent("f.txt"), c.contentAfter);
    }
  }
}

// CREATE_ALWAYS makes the file but not its folder, and the error names the path rather than the
// file.
TEST_F(Files, MissingFolderIsPathNotFound) {
  EXPECT_EQ(CreateFileW(u"\\NoSuch\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileW(u"\\ResidentFlash", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "a folder opened as a file";
}

TEST_F(Files, ReadWriteSeekAndSize) {
  HANDLE file = CreateFileW(u"\\ResidentFlash\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Odd starting values show that the calls really write their output.
  DWORD done = 0xDEAD;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  DWORD high = 0xDEAD;
  EXPECT_EQ(GetFileSize(file, &high), 10u);
  EXPECT_EQ(high, 0u);

  // The end is 10, so -4 leads to 6 and leaves "6789" to read.
  EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 4u);
  // The buffer was zeroed and is longer than the 4 bytes read, so they end in a zero.
  EXPECT_STREQ(buffer, "6789");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u) << "end of file reads zero bytes and succeeds";

  EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_BEGIN), 3u);
  // 3 + 2 = 5, and SetEndOfFile then cuts the file at that position.
  EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_CURRENT), 5u);
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_EQ(GetFileSize(file, nullptr), 5u);
  // 5 - 10 is below zero; the seek must fail with its own error, not a general one.
  EXPECT_EQ(SetFilePointer(file, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(FlushFileBuffers(file));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(HostContent("ResidentFlash/data.bin"), "01234");
  // The handle value is still in the variable but must no longer lead to an object.
  EXPECT_FALSE(ReadFile(file, buffer, 1, &done, nullptr)) << "closed handle";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The file itself permits both directions; the refusals come from the access given at open.
TEST_F(Files, AccessModesAreKept) {
  root.WriteObjectStoreFile("r.txt", "abc");
  HANDLE reader = CreateFileW(u"\\r.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD done;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  HANDLE writer = CreateFileW(u"\\r.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  char c;
  EXPECT_FALSE(ReadFile(writer, &c, 1, &done, nullptr));
  CloseHandle(writer);
}

// Neither an open stream nor the share mode of 0 blocks a second open, so CREATE_ALWAYS can empty
// and rewrite a file that is being read.
TEST_F(Files, AFileOpenForReadingCanStillBeRewritten) {
  root.WriteObjectStoreFile("KSpooler.liv", "1");
  std::FILE* reader = ce::fopen("\\KSpooler.liv", "r");
  ASSERT_NE(reader, nullptr);
  HANDLE writer = CreateFileW(u"\\KSpooler.liv", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD done;
  EXPECT_TRUE(WriteFile(writer, "1", 1, &done, nullptr));
  CloseHandle(writer);
  std::fclose(reader);
  EXPECT_EQ(HostContent("KSpooler.liv"), "1");
}

// The bit has to stop handles, streams and deletion alike, and a refused CREATE_ALWAYS must not
// have emptied the file. Deletion works once the bit is cleared.
TEST_F(Files, ReadOnlyFilesRefuseWritingEvenToAPrivilegedHost) {
  root.WriteObjectStoreFile("ro.txt", "keep");
  ASSERT_TRUE(SetFileAttributesW(u"\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"\\ro.txt") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CreateFileW(u"\\ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ce::fopen("\\ro.txt", "w"), nullptr);
  EXPECT_FALSE(DeleteFileW(u"\\ro.txt"));
  EXPECT_EQ(HostContent("ro.txt"), "keep");
  ASSERT_TRUE(SetFileAttributesW(u"\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"\\ro.txt"));
}

TEST_F(Files, StreamFunctionsTakeDevicePathsAndTextMode) {
  std::FILE* log = ce::fopen("\\KSPOOLER.LOG", "a+t");
  ASSERT_NE(log, nullptr);
  std::fprintf(log, "STRT line\n");
  std::fclose(log);
  // The name in lower case must find the file made in capitals; otherwise a second file would
  // appear and the content below would lack a line.
  log = ce::_wfopen(u"\\kspooler.log", u"at");
  ASSERT_NE(log, nullptr);
  std::fputs("second\n", log);
  std::fclose(log);
  EXPECT_EQ(HostContent("KSPOOLER.LOG"), "STRT line\nsecond\n");

  EXPECT_EQ(ce::fopen("\\..\\escape", "w"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ce::fopen("\\missing.txt", "r"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // An unknown mode is refused before the path is looked at.
  EXPECT_EQ(ce::fopen("\\x.txt", "q"), nullptr);
}

TEST_F(Files, FileTimesFollowTheDeviceClock) {
  // The fields run year, month, day of week, day, hour, minute, second, millisecond: 1 January
  // 2009, 00:00:40.
  SYSTEMTIME set{2009, 1, 0, 1, 0, 0, 40, 0};
  ASSERT_TRUE(SetSystemTime(&set));
  HANDLE file = CreateFileW(u"\\KSpooler.liv", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done;
  WriteFile(file, "1", 1, &done, nullptr);
  FILETIME written;
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
  SYSTEMTIME fileTime;
  ASSERT_TRUE(FileTimeToSystemTime(&written, &fileTime));
  EXPECT_EQ(fileTime.wYear, 2009);
  EXPECT_EQ(fileTime.wMonth, 1);
  EXPECT_EQ(fileTime.wDay, 1);
  EXPECT_EQ(fileTime.wHour, 0);

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"\\KSpooler.liv", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // A search and an open handle must report the same time for the same file.
  EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &written), 0);
  FindClose(find);

  // SetFileTime takes device time too.
  file = CreateFileW(u"\\KSpooler.liv", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // 31 December 2008, 23:59:00, which is 100 seconds before the time set above.
  SYSTEMTIME earlier{2008, 12, 0, 31, 23, 59, 0, 0};
  FILETIME earlierFile;
  SystemTimeToFileTime(&earlier, &earlierFile);
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &earlierFile));
  FILETIME back;
  GetFileTime(file, nullptr, nullptr, &back);
  // Exact equality holds only if the conversion to host time and back loses nothing.
  EXPECT_EQ(CompareFileTime(&back, &earlierFile), 0);
  CloseHandle(file);
}

// Answers one name with a made-up handle value, which is compared but not used or closed.
HANDLE OpenFakeDevice(LPCWSTR name, DWORD, DWORD, DWORD, DWORD) {
  return std::u16string_view(name) == u"LPT1:" ? reinterpret_cast<HANDLE>(0x777) : INVALID_HANDLE_VALUE;
}

TEST_F(Files, DeviceNamesGoToTheDeviceManagersOpener) {
  // Without an opener a well-formed device name is reported as not found.
  EXPECT_EQ(CreateFileW(u"LPT1:", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  host::SetDeviceFileOpener(OpenFakeDevice);
  EXPECT_EQ(CreateFileW(u"LPT1:", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            reinterpret_cast<HANDLE>(0x777));
  // The opener outlives the test, so it is taken out again for the tests that follow.
  host::SetDeviceFileOpener(nullptr);
  EXPECT_TRUE(host::IsDeviceFileName(u"NDS0:"));
  EXPECT_TRUE(host::IsDeviceFileName(u"COM1:"));
  EXPECT_FALSE(host::IsDeviceFileName(u"COM1"));
  EXPECT_FALSE(host::IsDeviceFileName(u"\\COM1:"));
  EXPECT_FALSE(host::IsDeviceFileName(u"C:"));
}

TEST_F(Files, AtomicReplacementLeavesNoTemporaryFile) {
  std::string target = root.ObjectStore() + "/ResidentFlash/page.htm";
  ASSERT_EQ(host::ReplaceFileAtomically(target, "first"), 0);
  ASSERT_EQ(host::ReplaceFileAtomically(target, "second"), 0);
  EXPECT_EQ(HostContent("ResidentFlash/page.htm"), "second");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(root.ObjectStore() + "/ResidentFlash")) {
    (void)e;
    ++entries;
  }
  // A temporary file left behind by either replacement would be counted here.
  EXPECT_EQ(entries, 1);
  // A missing folder must give a nonzero result, as there is nowhere to put the new file.
  EXPECT_NE(host::ReplaceFileAtomically(root.ObjectStore() + "/missing/x", "y"), 0);
}

}  // namespace
