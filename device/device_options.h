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
  int portOffset = 0;                // --port-offset N
  std::string serial;                // --serial PATH (empty: a pty made at boot)
  double speed = 1.0;                // --speed X
  bool verbose = false;              // --verbose
  // Host-side command on the running device ("post", "keys", …) and its
  // arguments; empty to boot a device.
  std::vector<std::string> command;
};

// Every port the device listens or broadcasts on is the base port plus the
// offset, so the largest base port must stay a valid port.
inline constexpr int kLargestBasePort = 9100;
inline constexpr int kLargestPortOffset = 65535 - kLargestBasePort;

struct ParseResult {
  std::optional<DeviceOptions> options;  // set on success
  std::string error;                     // set on failure
  bool helpRequested = false;            // --help: print Usage() and exit 0
};

ParseResult ParseDeviceOptions(const std::vector<std::string>& args);
std::string Usage();

}  // namespace device
