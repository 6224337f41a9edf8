// The device clock: host UTC time plus an offset shared by every process of
// one device.
//
// The offset lives in DeviceRoot()/run/clock-offset, eight bytes mapped
// shared into each process, so reading it costs one memory load.
// SetSystemTime moves only the offset; the host clock is never touched.
// File times reported by the file calls are host modification times plus
// the same offset, so they compare with GetSystemTime.
#pragma once

#include <cstdint>

#include "platform/base/ce_types.h"

namespace ce::host {

// Nanoseconds of the offset (device time − host time).
std::int64_t DeviceClockOffsetNs();
void SetDeviceClockOffsetNs(std::int64_t offset);

// Device time now, in nanoseconds since 1970-01-01 UTC.
std::int64_t DeviceNowNs();

// Conversions between nanoseconds since 1970 and the device's FILETIME.
FILETIME FileTimeFromUnixNs(std::int64_t unixNs);
std::int64_t UnixNsFromFileTime(const FILETIME& fileTime);

// A host file time (modification time, nanoseconds since 1970) as the device
// reports it, and back.
FILETIME DeviceFileTimeFromHost(std::int64_t hostUnixNs);
std::int64_t HostUnixNsFromDeviceFileTime(const FILETIME& fileTime);

}  // namespace ce::host
