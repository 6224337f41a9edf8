// Clock and power management of the S3C2410: the clock gates.
//
// Models: CLKCON's gates of the PWM timers (bit 8), the ADC (bit 15) and
// SPI (bit 18): a gated-off PWM block holds its counts, a gated-off ADC or
// SPI starts nothing. The PLL, slow-clock and divider registers hold their
// values. Left out: the PLLs themselves (PCLK is a setting of the SoC, not
// derived from MPLLCON / CLKDIVN), the other gates (their blocks are not
// modelled) and the IDLE and POWER_OFF modes, which are guest errors.
#include "platform/soc/clock_power.h"

#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"

namespace ce::soc {
namespace {

constexpr std::uint32_t kLocktime = 0x00;
constexpr std::uint32_t kMpllcon = 0x04;
constexpr std::uint32_t kUpllcon = 0x08;
constexpr std::uint32_t kClkcon = 0x0C;
constexpr std::uint32_t kClkslow = 0x10;
constexpr std::uint32_t kClkdivn = 0x14;
constexpr std::uint32_t kClkconIdle = 1u << 2;
constexpr std::uint32_t kClkconPowerOff = 1u << 3;

}  // namespace

void ClockPower::reset() {
  locktime_ = 0x00FFFFFF;
  mpllcon_ = 0x0005C080;
  upllcon_ = 0x00028080;
  clkcon_ = 0x0007FFF0;
  clkslow_ = 0x00000004;
  clkdivn_ = 0;
}

std::uint32_t ClockPower::read(std::uint32_t offset) {
  switch (offset) {
    case kLocktime:
      return locktime_;
    case kMpllcon:
      return mpllcon_;
    case kUpllcon:
      return upllcon_;
    case kClkcon:
      return clkcon_;
    case kClkslow:
      return clkslow_;
    case kClkdivn:
      return clkdivn_;
  }
  return 0;
}

void ClockPower::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kLocktime:
      locktime_ = value & 0x00FFFFFF;
      return;
    case kMpllcon:
      mpllcon_ = value & 0x000FF3F3;
      return;
    case kUpllcon:
      upllcon_ = value & 0x000FF3F3;
      return;
    case kClkcon: {
      if (value & (kClkconIdle | kClkconPowerOff))
        soc_.guestError(name(), "IDLE / POWER_OFF modes not modelled");
      bool pwmWas = gateOn(CLKCON_PWMTIMER);
      clkcon_ = value & 0x0007FFF0;
      if (pwmWas != gateOn(CLKCON_PWMTIMER)) soc_.pwm().clockGateChanged();
      return;
    }
    case kClkslow:
      clkslow_ = value & 0xB7;
      return;
    case kClkdivn:
      clkdivn_ = value & 3;
      return;
  }
}

}  // namespace ce::soc
