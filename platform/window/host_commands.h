// Commands of the host on a running device's windows, for ploven-device's
// subcommands and tests: each opens its own connection to the device's
// broker (in the given run folder), so they work from any host process.
//
// A window is named by its title, or by its class when no title matches.
#pragma once

#include <string>
#include <vector>

#include "platform/base/ce_types.h"
#include "platform/window/window_broker.h"

namespace ce::host {

// Posts `message` to the named window. False with a reason in *error when
// the device does not run or has no such window.
bool PostToNamedWindow(const std::string& runFolder, const std::u16string& name, UINT message, WPARAM wParam,
                       LPARAM lParam, std::string* error);

// Types the keys into the named window (an empty name: the device's
// foreground window, e.g. a message box), as WM_KEYDOWN / WM_KEYUP pairs in
// order.
bool TypeKeysInto(const std::string& runFolder, const std::u16string& name, const std::vector<BYTE>& keys,
                  std::string* error);

// The device's windows in z-order.
bool ListDeviceWindows(const std::string& runFolder, std::vector<BrokerWindowInfo>* windows,
                       std::string* error);

}  // namespace ce::host
