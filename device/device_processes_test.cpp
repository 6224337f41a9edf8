/*
 * Runs real child processes to check their environment, start conditions and ending. A shell
 * script reports what it was given through the log file, and two sleeping programs under different
 * roots show that searching and signalling keep to one device. Temporary folders serve as roots,
 * so that the searches cannot meet the processes of another device.
 */
#include "device/device_processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/test_folder.h"

namespace device {
namespace {
using namespace std::chrono_literals;

// Offset and speed differ from the defaults 0 and 1.0, so a value that gets lost on the way shows
// up.
DeviceEnvironment EnvironmentFor(const std::string& root) {
  DeviceEnvironment e;
  e.root = root;
  e.bin = "/opt/ploven/bin";
  e.listen = "127.0.0.1";
  e.portOffset = 23;
  e.speed = 0.5;
  return e;
}

TEST(DeviceEnvironment, NamesEveryVariableAndVerboseOnlyWhenAsked) {
  DeviceEnvironment e = EnvironmentFor("/r");
  EXPECT_EQ(e.Variables(), (std::vector<std::string>{"PLOVEN_ROOT=/r", "PLOVEN_BIN=/opt/ploven/bin",
                                                     "PLOVEN_LISTEN=127.0.0.1", "PLOVEN_PORT_OFFSET=23",
                                                     "PLOVEN_SPEED=0.5"}));
  e.verbose = true;
  // Verbose comes last here only because jobTraces is off.
  EXPECT_EQ(e.Variables().back(), "PLOVEN_VERBOSE=1");
}

// The program sees the device's environment (and no PLOVEN_ variable of the
// caller's), no blocked signal, stdin on /dev/null, and its output in the log.
TEST(StartDeviceProgram, ChildGetsTheDeviceEnvironmentAndACleanStart) {
  testing::TestFolder dir;
  const std::string script = dir / "probe.sh";
  // ${NAME-unset} prints "unset" only for a variable that does not exist, which tells a missing
  // variable from an empty one.
  testing::WriteHostFile(script,
                         "#!/bin/sh\n"
                         "echo root=$PLOVEN_ROOT offset=$PLOVEN_PORT_OFFSET verbose=${PLOVEN_VERBOSE-unset} "
                         "stray=${PLOVEN_STRAY-unset}\n"
                         "grep SigBlk /proc/self/status\n"
                         "read line || echo stdin-empty\n");
  // StartDeviceProgram refuses a file without execute permission.
  chmod(script.c_str(), 0755);
  setenv("PLOVEN_STRAY", "from-the-caller", 1);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);  // as ploven-device has it

  std::string error;
  pid_t pid = StartDeviceProgram(script, {}, EnvironmentFor(dir.path()), ConsoleOutput::kLogFile,
                                 dir / "console.log", &error);
  // The child has its own copies since fork, so the test's mask and environment can be restored
  // before any assertion may leave the test.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  unsetenv("PLOVEN_STRAY");
  ASSERT_GT(pid, 0) << error;
  int status = 0;
  // Once the script has ended, its whole output is in the log.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string log = testing::ReadHostFile(dir / "console.log");
  EXPECT_NE(log.find("root=" + dir.path() + " offset=23 verbose=unset stray=unset"), std::string::npos)
      << log;
  // The mask is printed in hex with one bit per signal. An inherited block of SIGTERM, signal 15,
  // would show as 4000 at the end.
  EXPECT_NE(log.find("SigBlk:\t0000000000000000"), std::string::npos) << log;
  EXPECT_NE(log.find("stdin-empty"), std::string::npos) << log;
}

// The access check fails before fork, so no child is left to reap. The empty log path is not used
// with kTerminal.
TEST(StartDeviceProgram, MissingProgramIsAnError) {
  testing::TestFolder dir;
  std::string error;
  EXPECT_EQ(
      StartDeviceProgram(dir / "wd_k", {}, EnvironmentFor(dir.path()), ConsoleOutput::kTerminal, "", &error),
      -1);
  EXPECT_NE(error.find("cannot be started"), std::string::npos) << error;
}

TEST(FindDeviceProcesses, FindsTheProgramsOfOneRootOnlyAndEndsThem) {
  testing::TestFolder a, b;
  std::string error;
  pid_t inA = StartDeviceProgram("/bin/sleep", {"60"}, EnvironmentFor(a.path()), ConsoleOutput::kTerminal, "",
                                 &error);
  pid_t inB = StartDeviceProgram("/bin/sleep", {"60"}, EnvironmentFor(b.path()), ConsoleOutput::kTerminal, "",
                                 &error);
  ASSERT_GT(inA, 0) << error;
  ASSERT_GT(inB, 0) << error;
  // The environment is in place once the program runs.
  std::vector<DeviceProcess> found;
  // Between fork and execve the child still shows the test's own environment, so the search is
  // repeated for up to 200 x 10 ms = 2 s.
  for (int i = 0; i < 200 && found.empty(); ++i) {
    found = FindDeviceProcesses(a.path(), "SLEEP");  // names compare without case
    if (found.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, inA);
  EXPECT_EQ(found[0].name, "sleep");

  // The program is a child of this test, so SignalAndWait also reaps it.
  EXPECT_TRUE(SignalAndWait(found, SIGTERM, 30s));
  EXPECT_FALSE(IsAlive(inA));
  EXPECT_TRUE(IsAlive(inB)) << "another root's program is left alone";
  EXPECT_TRUE(FindDeviceProcesses(a.path()).empty());
  // Ends the second program too, which would otherwise sleep on for its 60 seconds.
  EXPECT_TRUE(SignalAndWait(FindDeviceProcesses(b.path()), SIGKILL, 30s));
}

}  // namespace
}  // namespace device
