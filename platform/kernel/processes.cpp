// Processes of the device: CreateProcessW, ShellExecuteEx, TerminateProcess,
// exit codes and waits.
//
// A device program is a host executable at a mapped device path. It is
// started directly (posix_spawn, never through a shell) with its command
// line split on blanks into arguments, and with PLOVEN_ROOT and PLOVEN_BIN
// set. A reaper thread per child records its exit code and signals the
// process handle.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/kernel/device_path.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

extern char** environ;

namespace ce {

namespace {

class ProcessObject : public host::KernelObject {
 public:
  bool Waitable() const override { return true; }
  bool IsSignalledLocked() const override { return finished; }

  // Guarded by the KernelLock.
  pid_t pid = 0;
  bool finished = false;
  bool terminated = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD terminateCode = 0;
};

// Children by process id, for OpenProcess.
std::map<pid_t, std::weak_ptr<ProcessObject>>& Children() {
  static auto* children = new std::map<pid_t, std::weak_ptr<ProcessObject>>;
  return *children;
}

DWORD ExitCodeOf(int status, const ProcessObject& process) {
  if (process.terminated) return process.terminateCode;
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    // As the device reports a crash: an exception code.
    return WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGBUS
               ? 0xC0000005u
               : 0xC0000000u | static_cast<DWORD>(WTERMSIG(status));
  }
  return 0;
}

// Waits for the child to end without reaping it, then reaps it while holding
// the KernelLock, so that TerminateProcess never signals a reused pid.
void Reap(std::shared_ptr<ProcessObject> process) {
  pid_t pid = process->pid;
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  host::KernelLock lock;
  int status = 0;
  pid_t reaped = waitpid(pid, &status, WNOHANG);
  process->exitCode =
      reaped == pid ? ExitCodeOf(status, *process) : (process->terminated ? process->terminateCode : 0);
  process->finished = true;
  process->NotifyWaitersLocked();
  Children().erase(pid);
}

std::string BinFolder() {
  if (const char* bin = std::getenv("PLOVEN_BIN"); bin != nullptr && bin[0] != 0) return bin;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  std::string path = self;
  return path.substr(0, path.rfind('/'));
}

std::vector<std::string> SplitOnBlanks(std::u16string_view text) {
  std::vector<std::string> words;
  std::u16string current;
  for (char16_t c : text) {
    if (c == u' ' || c == u'\t') {
      if (!current.empty()) words.push_back(text::Utf8FromWide(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) words.push_back(text::Utf8FromWide(current));
  return words;
}

// Checks that the host file can be started as a device program: it exists,
// is a regular executable file, and is an ELF image (no scripts, no shell).
DWORD CheckExecutable(const std::string& hostPath) {
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : host::ErrorFromErrno(errno);
  }
  if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) return ERROR_ACCESS_DENIED;
  host::NoInterruptScope noInterrupt;
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  char magic[4] = {};
  ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  if (n != 4 || std::memcmp(magic,
                            "\x7F"
                            "ELF",
                            4) != 0)
    return ERROR_BAD_FORMAT;
  return ERROR_SUCCESS;
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "PLOVEN_ROOT=", 12) == 0 || std::strncmp(*e, "PLOVEN_BIN=", 11) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("PLOVEN_ROOT=" + host::DeviceRoot());
  env.push_back("PLOVEN_BIN=" + BinFolder());
  return env;
}

// Starts `hostPath` with `arguments`; on success returns the new process's
// object, else nullptr with the last error set.
std::shared_ptr<ProcessObject> Spawn(const std::string& hostPath, const std::vector<std::string>& arguments,
                                     const std::string& workingFolder) {
  if (DWORD error = CheckExecutable(hostPath); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  std::vector<std::string> argvText{hostPath};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = Environment();
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A device program starts with stdin, stdout and stderr only: descriptors
  // of the parent (sockets, the serial pty, files) are not passed on.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto process = std::make_shared<ProcessObject>();
  pid_t pid = 0;
  int rc;
  {
    host::NoInterruptScope noInterrupt;
    host::KernelLock lock;  // the reaper must not run before the pid is recorded
    rc = posix_spawn(&pid, hostPath.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (rc == 0) {
      process->pid = pid;
      Children()[pid] = process;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    SetLastError(rc == ENOEXEC || rc == ENOENT ? ERROR_BAD_FORMAT
                 : rc == EACCES                ? ERROR_ACCESS_DENIED
                                               : host::ErrorFromErrno(rc));
    return nullptr;
  }
  std::thread(Reap, process).detach();
  return process;
}

void FillInformation(const std::shared_ptr<ProcessObject>& process, PROCESS_INFORMATION* information) {
  information->hProcess = host::RegisterHandle(process);
  // The primary thread's handle names the process too: it is signalled when
  // the program ends.
  information->hThread = host::RegisterHandle(process);
  information->dwProcessId = static_cast<DWORD>(process->pid);
  information->dwThreadId = static_cast<DWORD>(process->pid);
}

std::shared_ptr<ProcessObject> ProcessOf(HANDLE handle) { return host::ObjectAs<ProcessObject>(handle); }

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL, DWORD, LPVOID, LPCWSTR currentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* information) {
  std::u16string program;
  std::vector<std::string> arguments;
  if (applicationName != nullptr && applicationName[0] != 0) {
    program = applicationName;
    if (commandLine != nullptr) arguments = SplitOnBlanks(commandLine);
  } else if (commandLine != nullptr) {
    // Without an application name the first word of the command line names it.
    std::u16string_view line(commandLine);
    std::size_t start = line.find_first_not_of(u" \t");
    if (start != std::u16string_view::npos) {
      std::size_t end = line.find_first_of(u" \t", start);
      program = std::u16string(line.substr(start, end == std::u16string_view::npos ? end : end - start));
      if (end != std::u16string_view::npos) arguments = SplitOnBlanks(line.substr(end));
    }
  }
  if (program.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string hostPath;
  if (DWORD error = host::MapDevicePath(program, &hostPath); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  std::string folder;
  if (currentDirectory != nullptr && currentDirectory[0] != 0) {
    if (DWORD error = host::MapDevicePath(currentDirectory, &folder); error != ERROR_SUCCESS) {
      SetLastError(error);
      return FALSE;
    }
  }
  auto process = Spawn(hostPath, arguments, folder);
  if (!process) return FALSE;
  PROCESS_INFORMATION filled{};
  FillInformation(process, &filled);
  if (information != nullptr) {
    *information = filled;
  } else {
    CloseHandle(filled.hProcess);
    CloseHandle(filled.hThread);
  }
  return TRUE;
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
  auto process = ProcessOf(handle);
  if (!process) return FALSE;
  host::KernelLock lock;
  if (process->finished) return TRUE;
  if (!process->terminated) {
    process->terminated = true;
    process->terminateCode = exitCode;
  }
  if (kill(process->pid, SIGKILL) != 0) {
    SetLastError(host::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto process = ProcessOf(handle);
  if (!process) return FALSE;
  host::KernelLock lock;
  *exitCode = process->finished ? process->exitCode : STILL_ACTIVE;
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  host::KernelLock lock;
  auto it = Children().find(static_cast<pid_t>(processId));
  std::shared_ptr<ProcessObject> process = it == Children().end() ? nullptr : it->second.lock();
  if (!process) {
    // Only the programs this process started can be opened.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return host::RegisterHandle(process);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void ExitProcess(UINT exitCode) {
  std::fflush(nullptr);
  _exit(static_cast<int>(exitCode));
}

BOOL ShellExecuteEx(SHELLEXECUTEINFOW* info) {
  if (info == nullptr || info->lpFile == nullptr || info->lpFile[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  auto refuse = [&](DWORD error) {
    info->hInstApp =
        reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(error == ERROR_FILE_NOT_FOUND ? 2 : 5));
    SetLastError(error);
    return FALSE;
  };
  if (info->lpVerb != nullptr && info->lpVerb[0] != 0 && !host::EqualNoCase(info->lpVerb, u"open")) {
    return refuse(ERROR_ACCESS_DENIED);
  }
  // Only executables that lie inside "\ResidentFlash" (after every link).
  std::string hostPath, flash;
  if (DWORD error = host::MapDevicePath(info->lpFile, &hostPath); error != ERROR_SUCCESS)
    return refuse(error);
  if (host::MapDevicePath(u"\\ResidentFlash", &flash) != ERROR_SUCCESS) return refuse(ERROR_ACCESS_DENIED);
  char realFile[PATH_MAX], realFlash[PATH_MAX];
  if (realpath(flash.c_str(), realFlash) == nullptr) return refuse(ERROR_FILE_NOT_FOUND);
  if (realpath(hostPath.c_str(), realFile) == nullptr) return refuse(ERROR_FILE_NOT_FOUND);
  std::string file = realFile, flashFolder = std::string(realFlash) + "/";
  if (file.compare(0, flashFolder.size(), flashFolder) != 0) return refuse(ERROR_ACCESS_DENIED);

  std::string folder;
  if (info->lpDirectory != nullptr && info->lpDirectory[0] != 0) {
    if (DWORD error = host::MapDevicePath(info->lpDirectory, &folder); error != ERROR_SUCCESS)
      return refuse(error);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder.clear();
  }
  std::vector<std::string> arguments;
  if (info->lpParameters != nullptr) arguments = SplitOnBlanks(info->lpParameters);
  auto process = Spawn(file, arguments, folder);
  if (!process) return refuse(GetLastError());
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(33));
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = host::RegisterHandle(process);
  return TRUE;
}

}  // namespace ce
