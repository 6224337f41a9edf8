// Where the running device lives on the host.
//
// Every process of one device shares a device root folder (`--root` of
// ploven-device). ploven-device passes it to the programs it starts in the
// environment variable PLOVEN_ROOT; tests set it with SetDeviceRoot. These
// are host-side helpers, not platform calls.
#pragma once

#include <string>

namespace ce::host {

// The host path of the device root (no trailing slash). Taken from
// PLOVEN_ROOT on first use when SetDeviceRoot was not called.
const std::string& DeviceRoot();
void SetDeviceRoot(const std::string& hostPath);

// DeviceRoot() + "/run": sockets, the debug log, the clock offset. Made
// when missing.
std::string RunFolder();

// Counts SetDeviceRoot calls; state cached per device root (clock offset,
// device identifier) is reloaded when it changes.
unsigned DeviceRootGeneration();

// A scratch root is made for one run of a tool and removed after it
// (ploven-render's): nothing in it is read after a crash, so its writes need
// not reach the disk. While set, the file layer's flushes (FlushFileBuffers,
// the fsyncs of an atomic replace and of the id files) are skipped; what a
// program reads back is the same. Off by default.
void SetScratchRoot(bool scratch);
bool IsScratchRoot();

}  // namespace ce::host
