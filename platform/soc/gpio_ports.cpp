// I/O ports A, D, E, G and H of the S3C2410.
//
// Models: per port the configuration (GPxCON), data (GPxDAT) and pull-up
// (GPxUP; port A has none) registers. A data read gives, per line, the data
// latch for an output line and the level on the pin for an input line: the
// level the outside drives (driveInputs, used by the mechanism), else 1 when
// the line's pull-up is on and 0 when it is off. Whenever the levels the
// outside sees change, the listener is told.
//
// Left out: ports B, C and F, the miscellaneous and external-interrupt
// registers (0x80 on); accesses to them are guest errors. Decided: a line
// in a function mode (SPI on E11-E13, say) reads 0 and shows the outside its
// pull-up level; port A lines (output only) read their latch.
#include "platform/soc/gpio_ports.h"

#include <cinttypes>
#include <cstdio>

#include "platform/soc/soc.h"

namespace ce::soc {
namespace {

struct PortLayout {
  Port port;
  std::uint32_t con;  // offset of GPxCON; DAT at +4, UP at +8
  std::uint32_t lines;
  std::uint32_t conReset, upReset;
};
constexpr PortLayout kLayout[kPortCount] = {
    {Port::A, 0x00, 23, 0x007FFFFF, 0},      {Port::D, 0x30, 16, 0x00000000, 0xF000},
    {Port::E, 0x40, 16, 0x00000000, 0x0000}, {Port::G, 0x60, 16, 0x00000000, 0xF800},
    {Port::H, 0x70, 11, 0x00000000, 0x0000},
};
constexpr const char* kNames = "ADEGH";

std::uint32_t lineMask(const PortLayout& l) { return (1u << l.lines) - 1; }

}  // namespace

void GpioPorts::reset() {
  for (unsigned i = 0; i < kPortCount; ++i) {
    ports_[i].con = kLayout[i].conReset;
    ports_[i].dat = 0;
    ports_[i].up = kLayout[i].upReset;
    ports_[i].lastPins = pinLevels(Port(i));
  }
}

bool GpioPorts::isOutput(Port port, unsigned line) const {
  const PortState& p = ports_[unsigned(port)];
  if (port == Port::A) return ((p.con >> line) & 1) == 0;
  return ((p.con >> (2 * line)) & 3) == 1;
}

bool GpioPorts::isInput(Port port, unsigned line) const {
  if (port == Port::A) return false;
  return ((ports_[unsigned(port)].con >> (2 * line)) & 3) == 0;
}

std::uint32_t GpioPorts::pinLevels(Port port) const {
  const PortLayout& l = kLayout[unsigned(port)];
  const PortState& p = ports_[unsigned(port)];
  std::uint32_t levels = 0;
  for (unsigned line = 0; line < l.lines; ++line) {
    std::uint32_t bit = 1u << line;
    bool level;
    if (isOutput(port, line))
      level = p.dat & bit;
    else if (p.driveMask & bit)
      level = p.driveLevels & bit;
    else
      level = port != Port::A && !(p.up & bit);
    if (level) levels |= bit;
  }
  return levels;
}

bool GpioPorts::readsInputPins(std::uint32_t offset) const {
  for (unsigned i = 0; i < kPortCount; ++i) {
    const PortLayout& l = kLayout[i];
    if (offset != l.con + 4) continue;
    for (unsigned line = 0; line < l.lines; ++line)
      if (isInput(l.port, line)) return true;
    return false;
  }
  return false;
}

std::uint32_t GpioPorts::readData(Port port) const {
  const PortLayout& l = kLayout[unsigned(port)];
  const PortState& p = ports_[unsigned(port)];
  std::uint32_t pins = pinLevels(port);
  std::uint32_t value = 0;
  for (unsigned line = 0; line < l.lines; ++line) {
    std::uint32_t bit = 1u << line;
    if (isOutput(port, line))
      value |= p.dat & bit;
    else if (isInput(port, line))
      value |= pins & bit;
  }
  return value;
}

void GpioPorts::pinsMayHaveChanged(Port port) {
  PortState& p = ports_[unsigned(port)];
  std::uint32_t pins = pinLevels(port);
  std::uint32_t changed = pins ^ p.lastPins;
  p.lastPins = pins;
  if (changed) soc_.listener().pinsChanged(port, pins, changed);
}

void GpioPorts::driveInputs(Port port, std::uint32_t mask, std::uint32_t levels) {
  PortState& p = ports_[unsigned(port)];
  p.driveMask |= mask;
  p.driveLevels = (p.driveLevels & ~mask) | (levels & mask);
  pinsMayHaveChanged(port);
}

std::uint32_t GpioPorts::read(std::uint32_t offset) {
  for (unsigned i = 0; i < kPortCount; ++i) {
    const PortLayout& l = kLayout[i];
    if (offset == l.con) return ports_[i].con;
    if (offset == l.con + 4) return readData(l.port);
    if (offset == l.con + 8 && l.port != Port::A) return ports_[i].up;
  }
  char text[64];
  std::snprintf(text, sizeof text, "read of unmodelled register 0x%02" PRIx32, offset);
  soc_.guestError(name(), text);
  return 0;
}

void GpioPorts::write(std::uint32_t offset, std::uint32_t value) {
  for (unsigned i = 0; i < kPortCount; ++i) {
    const PortLayout& l = kLayout[i];
    std::uint32_t conMask =
        l.port == Port::A ? lineMask(l) : (l.lines == 16 ? 0xFFFFFFFF : (1u << (2 * l.lines)) - 1);
    std::uint32_t* reg = nullptr;
    std::uint32_t mask = 0;
    if (offset == l.con)
      reg = &ports_[i].con, mask = conMask;
    else if (offset == l.con + 4)
      reg = &ports_[i].dat, mask = lineMask(l);
    else if (offset == l.con + 8 && l.port != Port::A)
      reg = &ports_[i].up, mask = lineMask(l);
    if (!reg) continue;
    if (value & ~mask) {
      char text[80];
      std::snprintf(text, sizeof text, "port %c: bits 0x%08" PRIx32 " beyond its lines ignored", kNames[i],
                    value & ~mask);
      soc_.guestError(name(), text);
    }
    *reg = value & mask;
    pinsMayHaveChanged(l.port);
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "write to unmodelled register 0x%02" PRIx32, offset);
  soc_.guestError(name(), text);
}

}  // namespace ce::soc
