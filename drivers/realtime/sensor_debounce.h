// Debouncing of the sensor inputs E1..E6.
//
// Port E is read once; each input whose reading differs from its flag is read
// again after a short wait and changes only if the second reading agrees, so
// a glitch shorter than the wait is ignored.
#pragma once

#include <array>
#include <cstdint>

namespace realtime {

// Flags indexed by port E line (index 0, the cutter home switch, is unused).
using SensorFlags = std::array<std::uint8_t, 7>;

// The order in which the inputs are looked at.
inline constexpr std::array<std::uint8_t, 6> kSensorOrder = {3, 2, 1, 4, 5, 6};

// `reread()` waits and reads GPEDAT again.
template <typename Reread>
void DebounceSensors(SensorFlags& flags, std::uint32_t gpedat, Reread&& reread) {
  for (std::uint8_t line : kSensorOrder) {
    const std::uint8_t reading = (gpedat >> line) & 1;
    if (reading == flags[line]) continue;
    const std::uint32_t again = reread();
    if (((again >> line) & 1) == reading) flags[line] = reading;
  }
}

}  // namespace realtime
