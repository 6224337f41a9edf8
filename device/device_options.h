// Command line of ploven-device: the device options and, after them, an
// optional host-side command on a running device.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace device {

struct DeviceOptions {
  std::string root;                  // --root DIR (absolute after parsing)
  std::string listen = "127.0.0.1";  // --listen ADDR
  bool listenGiven = false;          // --listen was on the command line
  int portOffset = 0;                // --port-offset N
  std::string serial;                // --serial PATH (empty: a pty made at boot)
  double speed = 1.0;                // --speed X
  bool verbose = false;              // --verbose
  // The console (host side): --console ADDR:PORT, --no-console. The port 0
  // means 9180 + the port offset; the address stays loopback unless given.
  bool console = true;
  std::string consoleAddress = "127.0.0.1";
  int consolePort = 0;
  // Host-side command on the running device ("post", "keys", …) and its
  // arguments; empty to boot a device.
  std::vector<std::string> command;
};

// Every port the device listens or broadcasts on is the base port plus the
// offset, so the largest base port must stay a valid port.
inline constexpr int kLargestBasePort = 9100;
inline constexpr int kLargestPortOffset = 65535 - kLargestBasePort;
// The console's port without --console: 9180 + the port offset (when that
// is still a port).
inline constexpr int kConsoleBasePort = 9180;
int ConsolePortOf(const DeviceOptions& options);

struct ParseResult {
  std::optional<DeviceOptions> options;  // set on success
  std::string error;                     // set on failure
  bool helpRequested = false;            // --help: print Usage() and exit 0
};

ParseResult ParseDeviceOptions(const std::vector<std::string>& args);
std::string Usage();

}  // namespace device
