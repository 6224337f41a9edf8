// Whether the ports a device is about to use are free on the listen address.
//
// A second device started with the same --port-offset would otherwise boot
// and leave its spooler failing to bind; the check turns that into a clear
// error at boot.
#pragma once

#include <string>

namespace device {

// The device's listening ports (TCP 9100, 3851, 8080 and UDP 3835, each plus
// `portOffset`). Returns false with *error naming the first port in use.
bool DevicePortsFree(const std::string& listenAddress, int portOffset, std::string* error);

}  // namespace device
