// ploven-device: the device's kernel, services and hardware on the PC, and
// the host-side commands that drive a running device.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_options.h"
#include "device/host_commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  device::ParseResult parsed = device::ParseDeviceOptions(args);
  if (parsed.helpRequested) {
    std::fputs(device::Usage().c_str(), stdout);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "ploven-device: %s\n\n%s", parsed.error.c_str(), device::Usage().c_str());
    return 2;
  }
  device::DeviceOptions& options = *parsed.options;
  if (!options.command.empty()) return device::RunHostCommand(options.root, options.command);

  // Stop signals and child ends are taken synchronously by the main loop;
  // they are blocked before any thread exists, so every thread inherits the
  // mask. The programs of the device get an empty mask.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Spoolers whose watchdog ends are re-parented to ploven-device, which
  // reaps them and ends them at shutdown.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  device::Device device(std::move(options));
  return device.Run();
}
