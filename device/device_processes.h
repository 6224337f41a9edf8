// Host processes of one device: starting a program of the device with the
// device's environment, and finding every process that belongs to a device
// root (each carries PLOVEN_ROOT=<root> in its environment).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace device {

// The environment every process of the device gets on top of the host's.
struct DeviceEnvironment {
  std::string root;  // PLOVEN_ROOT
  std::string bin;   // PLOVEN_BIN
  std::string listen;
  int portOffset = 0;
  double speed = 1.0;
  bool verbose = false;
  bool jobTraces = false;  // PLOVEN_JOB_TRACES=1: the spooler writes job traces (for the console)

  std::vector<std::string> Variables() const;  // "NAME=value" entries
  // Puts the variables into this process's own environment, so that the
  // platform layer inside ploven-device reads the same values.
  void Export() const;
};

enum class ConsoleOutput { kTerminal, kLogFile };

// Starts `program` (a host path) as a child in a process group of its own,
// with the device environment, an empty signal mask, stdin on /dev/null and
// stdout/stderr either on the terminal or appended to `logPath`. The child
// is sent SIGKILL should ploven-device die. Returns the pid, or -1 with
// *error set.
pid_t StartDeviceProgram(const std::string& program, const std::vector<std::string>& args,
                         const DeviceEnvironment& environment, ConsoleOutput output,
                         const std::string& logPath, std::string* error);

struct DeviceProcess {
  pid_t pid = 0;
  std::string name;  // the executable's file name ("wd_k", "KSpooler.exe")
};

// Every live process (zombies excluded) whose environment holds
// PLOVEN_ROOT=`root`, except the calling process.
std::vector<DeviceProcess> FindDeviceProcesses(const std::string& root);
// The processes among them whose executable's file name is `name`
// (compared without case).
std::vector<DeviceProcess> FindDeviceProcesses(const std::string& root, const std::string& name);

// Sends `signal` to each process (0: none, only the wait), then waits
// until all have gone or the time is up. Reaps the ones that are children of this process. Returns
// true when none is left.
bool SignalAndWait(const std::vector<DeviceProcess>& processes, int signal, std::chrono::milliseconds limit);

// True while `pid` is alive (zombies count as gone).
bool IsAlive(pid_t pid);

// Reaps every ended child without blocking; returns the pids reaped, with
// their wait status.
struct Reaped {
  pid_t pid;
  int status;
};
std::vector<Reaped> ReapChildren();

}  // namespace device
