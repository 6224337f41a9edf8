// The simulated S3C2410: places the register blocks at their physical
// bases and routes the bus to them; its time is a SimClock (sim_clock.h),
// the kernel's interrupt service an InterruptService (interrupt_service.h).
//
// One lock (the device lock) guards every block, the clock and whatever a
// listener (the print mechanism) keeps; register accesses from drivers,
// the clock thread and the back door all take it.
//
// Simulated time. In ClockMode::RealTime a clock thread lets simulated time
// follow host time × `speed`. While a holding interrupt (the motor timer 0,
// the tune timer 2) has fired and its driver has not yet called
// InterruptDone, simulated time stands still at the moment it fired: the
// simulated hardware never runs ahead of the simulated CPU, so only the
// driver's own work after the interrupt can make it miss a step, never the
// host's scheduling. A short operation that its driver does nothing but
// wait for (an ADC conversion, EventTimer::waitedOut) ends within the bus
// access that starts it: simulated time skips to its end, and then stands
// still until host time has caught up. Its interrupt then costs the host no
// wake-up of the clock thread and none of the driver's thread (its event is
// set before it waits). A hold that lasts longer than `holdLimit` of host time
// (a driver that never acknowledges) is dropped with a debug message. In
// ClockMode::Manual time moves only by step()/runFor(), for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/ce_types.h"
#include "platform/soc/adc.h"
#include "platform/soc/clock_power.h"
#include "platform/soc/dma.h"
#include "platform/soc/gpio_ports.h"
#include "platform/soc/interrupt_controller.h"
#include "platform/soc/interrupt_service.h"
#include "platform/soc/pwm_timers.h"
#include "platform/soc/register_block.h"
#include "platform/soc/sim_clock.h"
#include "platform/soc/soc_options.h"
#include "platform/soc/spi.h"

namespace ce::soc {

// What the outside of the chip (the mechanism) sees. Called with the device
// lock held, at the simulated time of the event.
class SocListener {
 public:
  virtual ~SocListener() = default;
  virtual void pinsChanged(Port /*port*/, std::uint32_t /*levels*/, std::uint32_t /*changed*/) {}
  virtual void timerUnderflow(unsigned /*timer*/) {}
  virtual void spiByteOut(std::uint8_t /*byte*/) {}
  virtual void dmaChannelStarted() {}
};

class Soc {
 public:
  explicit Soc(SocOptions options = {});
  ~Soc();
  Soc(const Soc&) = delete;
  Soc& operator=(const Soc&) = delete;

  // The SoC that driver calls (Reg32, InterruptInitialize) of this process
  // reach; with the real-time clock, the drivers' threads also sleep on its
  // time (SimClock::sleepFor). One at a time; the destructor uninstalls.
  void install();
  void uninstall();

  // --- bus (takes the device lock) ---
  std::uint32_t read32(std::uint32_t physical);
  void write32(std::uint32_t physical, std::uint32_t value);
  // The same with the lock held (DMA, tests of a block).
  std::uint32_t readLocked(std::uint32_t physical);
  void writeLocked(std::uint32_t physical, std::uint32_t value);
  std::uint8_t readMemoryByte(std::uint32_t physical);
  bool isRegisterWindow(std::uint32_t physical, std::uint32_t size) const;

  // --- time (the SimClock) ---
  SimTime now();
  SimTime nowLocked() const { return clock_.nowLocked(); }
  // Brings simulated time up to the host's (lock held): for back-door
  // calls, so that what they change or read happens now.
  void catchUpLocked() { clock_.catchUpLocked(); }
  // Manual clock: advance by `ns`, stopping early at a holding interrupt.
  // Returns the simulated time reached.
  SimTime step(SimTime ns) { return clock_.step(ns); }
  // Manual clock: advance by `ns`, waiting (up to `ackTimeout` each) for the
  // driver to acknowledge holding interrupts on the way. Returns false when
  // an acknowledgement did not come.
  bool runFor(SimTime ns, std::chrono::milliseconds ackTimeout = std::chrono::milliseconds(10000)) {
    return clock_.runFor(ns, ackTimeout);
  }
  bool heldLocked() const { return clock_.heldLocked(); }
  // Timers of blocks and of the mechanism; takes the device lock.
  void registerTimer(EventTimer& timer) { clock_.registerTimer(timer); }
  void unregisterTimer(EventTimer& timer) { clock_.unregisterTimer(timer); }
  void scheduleLocked(EventTimer& timer, SimTime when) { clock_.scheduleLocked(timer, when); }
  void cancelLocked(EventTimer& timer) { clock_.cancelLocked(timer); }
  std::uint32_t pclkHz() const { return options_.pclkHz; }
  double speed() const { return options_.speed; }
  SimClock& clock() { return clock_; }

  // --- the device lock and the blocks ---
  std::mutex& mutex() { return mutex_; }
  PwmTimers& pwm() { return pwm_; }
  InterruptController& intc() { return intc_; }
  GpioPorts& gpio() { return gpio_; }
  Adc& adc() { return adc_; }
  Spi& spi() { return spi_; }
  Dma& dma() { return dma_; }
  ClockPower& clkpwr() { return clkpwr_; }
  void setListener(SocListener* listener);
  SocListener& listener() { return *listener_; }

  // --- the kernel's interrupt service ---
  BOOL bindInterrupt(DWORD sysIntr, HANDLE event);
  void interruptDone(DWORD sysIntr);
  void disableInterrupt(DWORD sysIntr);
  // A driver's register burst (register_burst.h): time stands still between.
  void beginBurst();
  void endBurst();
  // Re-evaluates the sources after a controller change (lock held).
  void interruptsChangedLocked() { interrupts_.sourcesChangedLocked(); }

  // --- guest errors: a register access the model does not cover ---
  void guestError(const char* block, const std::string& text);
  std::vector<std::string> guestErrors();

  // Resets every block (lock taken).
  void reset();

 private:
  void holdForPollingThreadLocked();

  SocOptions options_;
  bool sleeper_ = false;
  std::mutex mutex_;
  SimClock clock_;
  InterruptService interrupts_;

  SocListener defaultListener_;
  SocListener* listener_ = &defaultListener_;
  std::set<std::string> reported_;
  std::vector<std::string> guestErrors_;

  InterruptController intc_;
  ClockPower clkpwr_;
  PwmTimers pwm_;
  GpioPorts gpio_;
  Adc adc_;
  Spi spi_;
  Dma dma_;
  struct Placement {
    std::uint32_t base;
    RegisterBlock* block;
  };
  std::vector<Placement> placements_;
};

}  // namespace ce::soc
