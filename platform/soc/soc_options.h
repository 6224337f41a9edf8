// How a simulated S3C2410 is made: its bus clock and how its time runs.
#pragma once

#include <chrono>
#include <cstdint>

namespace ce::soc {

enum class ClockMode { RealTime, Manual };

struct SocOptions {
  std::uint32_t pclkHz = 50'000'000;
  ClockMode clock = ClockMode::RealTime;
  double speed = 1.0;  // simulated seconds per host second (RealTime)
  std::chrono::milliseconds holdLimit{2000};
  // Longest host time simulated time may skip ahead for a waited-out event
  // (an ADC conversion: 25.6 us at speed 1); longer ones go to the clock thread.
  std::chrono::microseconds inlineLimit{200};
};

}  // namespace ce::soc
