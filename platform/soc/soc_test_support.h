// A SoC on a manual clock for the block tests: register access by physical
// address, time stepped by hand, and a listener that records what the
// outside of the chip sees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"

namespace ce::soc::testing {

constexpr SimTime kUs = 1000;
constexpr SimTime kMs = 1000 * kUs;

struct Recorder : SocListener {
  struct Pins {
    Port port;
    std::uint32_t levels, changed;
    SimTime at;
  };
  Soc* soc = nullptr;
  std::vector<Pins> pins;
  std::vector<std::pair<unsigned, SimTime>> underflows;
  std::vector<std::uint8_t> spiBytes;
  std::vector<SimTime> spiTimes;
  std::vector<SimTime> dmaStarts;
  void pinsChanged(Port port, std::uint32_t levels, std::uint32_t changed) override {
    pins.push_back({port, levels, changed, soc->nowLocked()});
  }
  void timerUnderflow(unsigned timer) override { underflows.emplace_back(timer, soc->nowLocked()); }
  void spiByteOut(std::uint8_t byte) override {
    spiBytes.push_back(byte);
    spiTimes.push_back(soc->nowLocked());
  }
  void dmaChannelStarted() override { dmaStarts.push_back(soc->nowLocked()); }
};

class SocTest : public ::testing::Test {
 protected:
  SocTest() : soc_(SocOptions{.clock = ClockMode::Manual}) {
    recorder_.soc = &soc_;
    soc_.setListener(&recorder_);
  }
  std::uint32_t read(std::uint32_t physical) { return soc_.read32(physical); }
  void write(std::uint32_t physical, std::uint32_t value) { soc_.write32(physical, value); }
  void step(SimTime ns) { soc_.step(ns); }
  SimTime now() { return soc_.now(); }
  bool guestErrorMentions(const std::string& text);

  Soc soc_;
  Recorder recorder_;
};

}  // namespace ce::soc::testing
