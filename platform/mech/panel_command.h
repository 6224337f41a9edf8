// The device's "panel" host command: sends one panel request to the running
// device of the device root (ce::host::DeviceRoot()) and prints the reply.
//
//   ploven-device --root R panel state
//   ploven-device --root R panel lid open
//   ploven-device --root R panel paper
//   ploven-device --root R panel jam on
#pragma once

#include <string>
#include <vector>

namespace ce::host {

// `args` are the words after "panel". Prints the reply line to stdout.
// Returns 0 when the device answered ok, 1 when it refused the request,
// 2 when no device answers at RunFolder()/panel.sock or args are empty
// (with a message on stderr).
int RunPanelCommand(const std::vector<std::string>& args);

// The same request, returning the reply line (without "\n"); "" when the
// device cannot be reached. For tools and tests.
std::string PanelRequest(const std::string& socketPath, const std::string& request);

// RunFolder() + "/panel.sock".
std::string PanelSocketPath();

}  // namespace ce::host
