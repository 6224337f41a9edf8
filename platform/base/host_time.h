// The host's wall-clock time, for host-side records (job traces, the
// console): milliseconds since 1970 and their ISO 8601 text in UTC. The
// device's own clock is the kernel's (platform/kernel/device_clock.h).
#pragma once

#include <cstdint>
#include <string>

namespace ce::host {

std::int64_t HostTimeMs();
// "2026-12-18T20:41:57.123Z"
std::string IsoUtcTime(std::int64_t ms);

}  // namespace ce::host
