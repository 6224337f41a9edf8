// Host-side commands on a running device: `ploven-device --root R COMMAND …`.
#pragma once

#include <string>
#include <vector>

namespace device {

// Exit codes: 0 done, 1 failed (or no device runs on the root), 2 bad
// arguments; `panel` returns what the mechanism's panel command returns.
// Runs `args` (the command word and its arguments) against the device on
// `root`. Prints what it did or a clear error; returns the exit code.
int RunHostCommand(const std::string& root, const std::vector<std::string>& args);

// Window message numbers by name ("WM_CLOSE") or as a number ("16", "0x10").
bool ParseMessage(const std::string& text, unsigned* message);
// WPARAM / LPARAM: decimal, 0x hex, or negative decimal.
bool ParseParameter(const std::string& text, long long* value);

}  // namespace device
