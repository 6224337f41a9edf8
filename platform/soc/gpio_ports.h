// I/O ports A, D, E, G and H of the S3C2410 (see gpio_ports.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "platform/soc/register_block.h"

namespace ce::soc {

class Soc;

enum class Port : unsigned { A, D, E, G, H };
inline constexpr unsigned kPortCount = 5;

class GpioPorts final : public RegisterBlock {
 public:
  explicit GpioPorts(Soc& soc) : soc_(soc) { reset(); }
  const char* name() const override { return "GPIO"; }
  std::uint32_t size() const override { return 0xC0; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // Host side (SoC lock held). Drives the lines in `mask` of a port from
  // outside to `levels`; lines outside every driven mask float.
  void driveInputs(Port port, std::uint32_t mask, std::uint32_t levels);
  // The level of every line as the outside sees it: an output line shows its
  // data latch, a line that is not an output shows its pull-up (1 when the
  // pull-up is on, else 0).
  std::uint32_t pinLevels(Port port) const;
  // Whether a read at `offset` is of a data register with input lines: what
  // it returns comes from outside the chip.
  bool readsInputPins(std::uint32_t offset) const;

 private:
  struct PortState {
    std::uint32_t con = 0;
    std::uint32_t dat = 0;
    std::uint32_t up = 0;
    std::uint32_t driveMask = 0;
    std::uint32_t driveLevels = 0;
    std::uint32_t lastPins = 0;
  };
  bool isOutput(Port port, unsigned line) const;
  bool isInput(Port port, unsigned line) const;
  std::uint32_t readData(Port port) const;
  void pinsMayHaveChanged(Port port);

  Soc& soc_;
  std::array<PortState, kPortCount> ports_;
};

}  // namespace ce::soc
