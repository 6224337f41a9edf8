/*
 * Starts the device's host programs, finds them again through /proc, and signals and reaps them.
 * No list of started programs is kept: StartDeviceProgram puts PLOVEN_ROOT into the child's
 * environment, and FindDeviceProcesses looks for exactly that entry. SignalAndWait takes such a
 * list, sends the signal and then polls with ReapChildren and IsAlive until the processes are gone
 * or the time is up.
 */
#include "device/device_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace device {
namespace {

// %g drops needless zeros: 1.0 becomes "1" and 0.5 stays "0.5".
std::string FormatSpeed(double speed) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", speed);
  return buffer;
}

// Reads to the end of the stream instead of asking for a size, since files in /proc report a size
// of 0.
bool ReadWhole(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// State letter of /proc/PID/stat (after the parenthesised name), or 0.
char ProcessState(pid_t pid) {
  std::string stat;
  if (!ReadWhole("/proc/" + std::to_string(pid) + "/stat", &stat)) return 0;
  // The name may itself hold parentheses, so the last one counts: in "42 (a) b) S 1" the state S
  // stands two characters after it.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

std::string ExecutableName(pid_t pid) {
  char buffer[4096];
  // readlink adds no terminating NUL, so the length n decides where the path ends.
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  // Linux appends this to the link once the executable's file was removed or replaced. Left in
  // place, "wd_k (deleted)" would no longer match a search for "wd_k".
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> DeviceEnvironment::Variables() const {
  std::vector<std::string> v = {
      "PLOVEN_ROOT=" + root,
      "PLOVEN_BIN=" + bin,
      "PLOVEN_LISTEN=" + listen,
      "PLOVEN_PORT_OFFSET=" + std::to_string(portOffset),
      "PLOVEN_SPEED=" + FormatSpeed(speed),
  };
  // The flags are absent when off, not set to 0.
  if (verbose) v.push_back("PLOVEN_VERBOSE=1");
  if (jobTraces) v.push_back("PLOVEN_JOB_TRACES=1");
  return v;
}

void DeviceEnvironment::Export() const {
  // Variables() leaves out flags that are off, so a value inherited from the caller would
  // otherwise survive.
  unsetenv("PLOVEN_VERBOSE");
  unsetenv("PLOVEN_JOB_TRACES");
  for (const std::string& variable : Variables()) {
    // Splits at the first '=', so a root path that contains one stays whole.
    size_t eq = variable.find('=');
    setenv(variable.substr(0, eq).c_str(), variable.substr(eq + 1).c_str(), 1);
  }
}

// Errors found before or by fork are returned as -1. If execve fails, the caller still gets a pid,
// and the child ends with exit status 127.
pid_t StartDeviceProgram(const std::string& program, const std::vector<std::string>& args,
                         const DeviceEnvironment& environment, ConsoleOutput output,
                         const std::string& logPath, std::string* error) {
  if (access(program.c_str(), X_OK) != 0) {
    *error = program + " cannot be started: " + std::strerror(errno);
    return -1;
  }
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> env;
  const std::vector<std::string> ours = environment.Variables();
  for (char** e = environ; *e != nullptr; ++e) {
    // Drops the caller's own PLOVEN_ variables, so that no name appears twice and a flag that is
    // off is not inherited.
    if (std::strncmp(*e, "PLOVEN_", 7) == 0) continue;
    env.emplace_back(*e);
  }
  env.insert(env.end(), ours.begin(), ours.end());
  std::vector<char*> envp;
  // The pointers lead into the strings of env, which must not grow or change from here until
  // execve. The same holds for argStrings and argv.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings;
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int logFd = -1;
  if (output == ConsoleOutput::kLogFile) {
    // Opened before fork so that a failure can still be reported. O_APPEND lets several programs
    // share one log without overwriting each other, and the copies made by dup2 stay open across
    // execve despite O_CLOEXEC.
    logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
      *error = "cannot open " + logPath + ": " + std::strerror(errno);
      return -1;
    }
  }
  int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    if (logFd >= 0) close(logFd);
    if (nullFd >= 0) close(nullFd);
    return -1;
  }
  if (pid == 0) {
    // With a group of its own, the child does not get the terminal's Ctrl+C together with
    // ploven-device.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals survive execve, so a SIGTERM blocked in ploven-device
    // would stay blocked in the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
    if (nullFd >= 0) dup2(nullFd, STDIN_FILENO);
    if (logFd >= 0) {
      dup2(logFd, STDOUT_FILENO);
      dup2(logFd, STDERR_FILENO);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  setpgid(pid, pid);  // also from here, so the group exists before we signal it
  if (logFd >= 0) close(logFd);
  if (nullFd >= 0) close(nullFd);
  return pid;
}

std::vector<DeviceProcess> FindDeviceProcesses(const std::string& root) {
  std::vector<DeviceProcess> found;
  const std::string wanted = "PLOVEN_ROOT=" + root;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    std::string environment;
    // Processes that have ended meanwhile or belong to another user cannot be read and are
    // skipped.
    if (!ReadWhole("/proc/" + std::string(entry->d_name) + "/environ", &environment)) continue;
    bool match = false;
    // Entries are separated by NUL and compared whole, so root "/tmp/r" does not match a process
    // of "/tmp/r2".
    for (size_t start = 0; start < environment.size();) {
      size_t nul = environment.find('\0', start);
      if (nul == std::string::npos) nul = environment.size();
      if (environment.compare(start, nul - start, wanted) == 0) {
        match = true;
        break;
      }
      start = nul + 1;
    }
    if (!match) continue;
    char state = ProcessState(static_cast<pid_t>(pid));
    if (state == 0 || state == 'Z' || state == 'X') continue;
    found.push_back({static_cast<pid_t>(pid), ExecutableName(static_cast<pid_t>(pid))});
  }
  closedir(proc);
  return found;
}

std::vector<DeviceProcess> FindDeviceProcesses(const std::string& root, const std::string& name) {
  std::vector<DeviceProcess> all = FindDeviceProcesses(root);
  std::vector<DeviceProcess> named;
  for (DeviceProcess& p : all)
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) named.push_back(p);
  return named;
}

// kill with signal 0 only tests for existence. A zombie still passes that test, hence the look at
// the state. A pid of 0 or below is refused first, because kill would take it as a process group.
bool IsAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  char state = ProcessState(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

// Collects every ended child, whoever started it, so a later waitpid for one of them finds
// nothing. The loop ends at 0 (children left, none ended) or -1 (no children).
std::vector<Reaped> ReapChildren() {
  std::vector<Reaped> reaped;
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    reaped.push_back({pid, status});
  }
  return reaped;
}

// The wait statuses collected here are discarded. An empty list returns true at once.
bool SignalAndWait(const std::vector<DeviceProcess>& processes, int signal, std::chrono::milliseconds limit) {
  for (const DeviceProcess& p : processes) kill(p.pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ReapChildren();
    bool anyAlive = false;
    for (const DeviceProcess& p : processes) anyAlive = anyAlive || IsAlive(p.pid);
    if (!anyAlive) return true;
    // Tested after the check for life, so even a limit of 0 looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace device
