/*
 * Runs copies of a small helper program as real child processes and judges the process calls by
 * exit codes and by the text files the children write. The fixture gives each of its tests a fresh
 * temporary device root with the helper installed in the flash folder. A child's file is read
 * after the wait on its process handle has ended, since before that it may be incomplete. The last
 * two tests start no process: they check the device identifier record and the memory figures.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/text_codec.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/host_files.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace {

using namespace ce;

// Upper limit in milliseconds for a child to end. The waits return as soon as it does, so a large
// value costs time only when something hangs.
constexpr DWORD kSoon = 20000;

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    Install("ResidentFlash/Helper.exe");
    // A host path, because the helper opens it directly with fopen and no device path mapping
    // takes place.
    out = root.Path() + "/out.txt";
  }
  void Install(const std::string& relative) {
    std::filesystem::path target = root.ObjectStore() + "/" + relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(KERNEL_TEST_HELPER, target, std::filesystem::copy_options::overwrite_existing);
    // The execute bits are needed: CreateProcessW refuses a file without them.
    chmod(target.c_str(), 0755);
  }
  // Starts "\ResidentFlash\Helper.EXE" with the command line; returns its
  // exit code after it ended.
  DWORD Run(const std::string& commandLine) {
    // CreateProcessW takes a writable command line, hence a local string rather than a literal.
    std::u16string line = text::WideFromUtf8(commandLine);
    PROCESS_INFORMATION pi{};
    // The file was installed as "Helper.exe", so this spelling also relies on device paths
    // ignoring case.
    EXPECT_TRUE(CreateProcessW(u"\\ResidentFlash\\Helper.EXE", line.data(), nullptr, nullptr, FALSE,
                               CREATE_NEW_CONSOLE, nullptr, nullptr, nullptr, &pi))
        << GetLastError();
    // The wait must come before the exit code is fetched; until the reaper has recorded the end,
    // the answer is STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, kSoon), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  }

  ce::testing::TempDeviceRoot root;
  std::string out;
};

TEST_F(Processes, ExitCodeReachesTheParent) {
  EXPECT_EQ(Run("exit 7"), 7u);
  EXPECT_EQ(Run("exit 0"), 0u);
}

TEST_F(Processes, CommandLineIsSplitOnBlanksWithoutAShell) {
  // The tab and the run of three spaces each separate words without yielding empty ones. The shell
  // characters must arrive as plain arguments; had a shell seen the line, it would have created
  // the "pwned" file.
  EXPECT_EQ(Run("args " + out + "  a\tb   $(touch " + root.Path() + "/pwned) ; | * c"), 0u);
  EXPECT_EQ(ce::testing::ReadHostFile(out), "a\nb\n$(touch\n" + root.Path() + "/pwned)\n;\n|\n*\nc\n");
  EXPECT_FALSE(std::filesystem::exists(root.Path() + "/pwned"));
}

TEST_F(Processes, TheDeviceRootAndBinFolderArePassedOn) {
  EXPECT_EQ(Run("env " + out), 0u);
  std::string env = ce::testing::ReadHostFile(out);
  EXPECT_EQ(env.substr(0, env.find('\n')), root.Path());
  // The helper prints "-" for a variable that is not set, so anything else on the second line
  // shows that PLOVEN_BIN arrived.
  EXPECT_NE(env.substr(env.find('\n') + 1), "-\n") << "PLOVEN_BIN missing";
}

TEST_F(Processes, NoDescriptorOfTheParentIsPassedOn) {
  int inherited = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  // Spawn closes descriptors from 3 upwards, so a lower number would not test that. It also
  // ensures that the number is not first in the helper's list, where the search for it with a
  // blank on both sides would miss it.
  ASSERT_GE(inherited, 3);
  EXPECT_EQ(Run("fds " + out), 0u);
  ::close(inherited);
  std::string fds = ce::testing::ReadHostFile(out);
  // The helper itself has 0, 1, 2 and its output file open.
  EXPECT_EQ(fds.find(" " + std::to_string(inherited) + " "), std::string::npos) << fds;
  EXPECT_EQ(fds.substr(0, 6), "0 1 2 ") << fds;
}

TEST_F(Processes, WithoutApplicationNameTheFirstWordIsTheProgram) {
  // The program's own word is not repeated among the arguments: the helper gets "exit" as argv[1]
  // and "5" as argv[2], and would return another code if the path were passed twice.
  std::u16string line = text::WideFromUtf8("\\ResidentFlash\\Helper.exe exit 5");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  WaitForSingleObject(pi.hProcess, kSoon);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Processes, TerminateProcessEndsARunningProgramWithTheGivenCode) {
  std::u16string line = u"sleep";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(u"\\ResidentFlash\\Helper.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, nullptr, &pi));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // This event is never set. Placed at index 0, it makes the later result WAIT_OBJECT_0 + 1 prove
  // that the process, at index 1, ended the wait.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[2] = {event, pi.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 100), WAIT_TIMEOUT);

  // The child dies from SIGKILL, which by itself would be reported as 0xC0000009. Code 0 therefore
  // shows that the code given here takes precedence over the signal.
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 0));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kSoon), WAIT_OBJECT_0 + 1);
  // Both handles name one object, already signalled by now, so a zero timeout is enough.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0) << "the primary thread handle";
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  // A finished process is answered with success before any signal is sent, so a process id that
  // has since been reused is not hit.
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 0)) << "an ended process";
  CloseHandle(event);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Processes, OpenProcessGivesAnotherHandleToAChild) {
  std::u16string line = u"sleep";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(u"\\ResidentFlash\\Helper.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, nullptr, &pi));
  HANDLE other = OpenProcess(0, FALSE, pi.dwProcessId);
  ASSERT_NE(other, nullptr);
  // Terminates through the second handle and observes through the first, which works because both
  // lead to the same object.
  TerminateProcess(other, 9);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, kSoon), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 9u);
  CloseHandle(other);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // Process 1 exists on the host but was not started by this test, and OpenProcess looks among the
  // started children alone.
  EXPECT_EQ(OpenProcess(0, FALSE, 1), nullptr);
}

struct StartFailure {
  // Label printed when the case fails.
  const char* what;
  const char16_t* path;
  DWORD error;
};

TEST_F(Processes, ProgramsThatCannotStartAreRefused) {
  // With its execute bits set, the script passes the mode check and is stopped by the test for the
  // ELF signature. The text file below takes the same route.
  root.WriteObjectStoreFile("ResidentFlash/script.exe", "#!/bin/sh\ntouch /tmp/never\n");
  chmod((root.ObjectStore() + "/ResidentFlash/script.exe").c_str(), 0755);
  root.WriteObjectStoreFile("ResidentFlash/text.exe", "not a program");
  chmod((root.ObjectStore() + "/ResidentFlash/text.exe").c_str(), 0755);
  Install("ResidentFlash/plain.exe");
  // Must follow Install, which sets 0755. Mode 0644 has no execute bit, so a valid program image
  // is refused for its mode alone.
  chmod((root.ObjectStore() + "/ResidentFlash/plain.exe").c_str(), 0644);
  const StartFailure cases[] = {
      {"missing", u"\\ResidentFlash\\KSpooler.EXE", ERROR_FILE_NOT_FOUND},
      {"missing folder", u"\\NoSuch\\KSpooler.EXE", ERROR_FILE_NOT_FOUND},
      {"not executable", u"\\ResidentFlash\\plain.exe", ERROR_ACCESS_DENIED},
      {"a folder", u"\\ResidentFlash", ERROR_ACCESS_DENIED},
      {"a script", u"\\ResidentFlash\\script.exe", ERROR_BAD_FORMAT},
      {"no image", u"\\ResidentFlash\\text.exe", ERROR_BAD_FORMAT},
      {"outside the root", u"\\..\\..\\bin\\sh", ERROR_ACCESS_DENIED},
      {"host path", u"/bin/sh", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    PROCESS_INFORMATION pi{};
    // Clears the error of the previous case, which could otherwise satisfy the check: the first
    // two cases expect the same code.
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(c.path, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST_F(Processes, ShellExecuteStartsOnlyProgramsInTheFlash) {
  // The folder has to exist, since ShellExecuteEx silently drops a working folder that is not
  // there and the child would then report a different one.
  std::filesystem::create_directories(root.ObjectStore() + "/ResidentFlash/TOOLS");
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Without SEE_MASK_NOCLOSEPROCESS no process handle is returned, and there would be nothing to
  // wait for.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | 0x400;
  std::u16string parameters = text::WideFromUtf8("cwd " + out);
  info.lpFile = u"\\RESIDENTFLASH\\HELPER.EXE";
  info.lpParameters = parameters.c_str();
  info.lpDirectory = u"\\RESIDENTFLASH\\TOOLS";
  ASSERT_TRUE(ShellExecuteEx(&info)) << GetLastError();
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, kSoon), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  std::string folder = ce::testing::ReadHostFile(out);
  // Only the tail is compared, as the start depends on where the temporary root lies.
  EXPECT_EQ(folder.substr(folder.size() - std::string("/ResidentFlash/TOOLS\n").size()),
            "/ResidentFlash/TOOLS\n");

  // A working executable outside the flash, so that its location is the sole reason for refusal.
  // The link's own path lies inside, but ShellExecuteEx judges the path after links are resolved.
  Install("Windows/Helper.exe");
  std::filesystem::create_symlink(root.ObjectStore() + "/Windows/Helper.exe",
                                  root.ObjectStore() + "/ResidentFlash/Link.exe");
  struct Refusal {
    const char16_t* file;
    const char16_t* verb;
    DWORD error;
  };
  const Refusal refusals[] = {
      {u"\\Windows\\Helper.exe", nullptr, ERROR_ACCESS_DENIED},
      {u"\\ResidentFlash\\Link.exe", nullptr, ERROR_ACCESS_DENIED},
      {u"\\ResidentFlash\\..\\Windows\\Helper.exe", nullptr, ERROR_ACCESS_DENIED},
      {u"\\ResidentFlash\\Missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {u"\\ResidentFlash\\Helper.exe", u"print", ERROR_ACCESS_DENIED},
      {u"/bin/sh", nullptr, ERROR_ACCESS_DENIED},
  };
  for (const auto& r : refusals) {
    SHELLEXECUTEINFOW refused{};
    refused.cbSize = sizeof refused;
    refused.fMask = SEE_MASK_NOCLOSEPROCESS;
    refused.lpFile = r.file;
    refused.lpVerb = r.verb;
    EXPECT_FALSE(ShellExecuteEx(&refused)) << text::Utf8FromWide(r.file);
    EXPECT_EQ(GetLastError(), r.error) << text::Utf8FromWide(r.file);
    // The handle is cleared before the checks that refuse these cases, so a caller that asked for
    // one finds null.
    EXPECT_EQ(refused.hProcess, nullptr);
  }
}

TEST_F(Processes, DeviceIdStaysTheSameForOneRoot) {
  // Too small for the record but large enough for its first field: the call fails, yet still
  // stores the needed size there.
  BYTE small[8] = {};
  DWORD returned = 99;
  EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, small, sizeof small, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  DWORD needed;
  std::memcpy(&needed, small, 4);
  // The record is 20 bytes of header, 8 of preset id and 16 of platform id: the ids start at 20
  // and 20 + 8 = 28, and the end is 28 + 16 = 44.
  EXPECT_EQ(needed, 44u);

  // Both buffers start with the same filler, so they can be compared whole, and byte 44, the first
  // after the record, reveals an overrun.
  std::vector<BYTE> first(4096, 0xEE), second(4096, 0xEE);
  ASSERT_TRUE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, first.data(), 4096, &returned));
  EXPECT_EQ(returned, 44u);
  DEVICE_ID header;
  std::memcpy(&header, first.data(), sizeof header);
  EXPECT_EQ(header.dwSize, 44u);
  EXPECT_EQ(header.dwPresetIDOffset, 20u);
  EXPECT_EQ(header.dwPresetIDBytes, 8u);
  EXPECT_EQ(header.dwPlatformIDOffset, 28u);
  EXPECT_EQ(header.dwPlatformIDBytes, 16u);
  EXPECT_EQ(first[44], 0xEE) << "wrote past the record";
  ASSERT_TRUE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, second.data(), 4096, &returned));
  EXPECT_EQ(first, second);

  // Created while the first root still exists; the comparison below depends on the next call
  // answering for this one.
  ce::testing::TempDeviceRoot other;
  ASSERT_TRUE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, second.data(), 4096, &returned));
  EXPECT_NE(first, second) << "two device roots share an identifier";
  EXPECT_FALSE(KernelIoControl(0x1234, nullptr, 0, second.data(), 4096, &returned));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(MemoryStatus, IsFilledSensibly) {
  MEMORYSTATUS status{};
  // The figures depend on the host, so only relations that hold on any machine are checked, such
  // as available memory not exceeding the total.
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwLength, sizeof status);
  EXPECT_GT(status.dwTotalPhys, 0u);
  EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  EXPECT_GT(status.dwAvailVirtual, 0u);
}

}  // namespace
