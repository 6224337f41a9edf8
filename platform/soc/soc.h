// The simulated S3C2410: places the register blocks at their physical
// bases, keeps simulated time, and stands in for the kernel's interrupt
// service (system interrupt → event).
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

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ce_types.h"
#include "platform/soc/adc.h"
#include "platform/soc/clock_power.h"
#include "platform/soc/dma.h"
#include "platform/soc/gpio_ports.h"
#include "platform/soc/interrupt_controller.h"
#include "platform/soc/pwm_timers.h"
#include "platform/soc/register_block.h"
#include "platform/soc/spi.h"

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
  // reach. One at a time; the destructor uninstalls.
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

  // --- time ---
  SimTime now();
  SimTime nowLocked() const { return now_; }
  // Brings simulated time up to the host's (lock held): for back-door
  // calls, so that what they change or read happens now.
  void catchUpLocked() { advanceLocked(targetLocked()); }
  // Manual clock: advance by `ns`, stopping early at a holding interrupt.
  // Returns the simulated time reached.
  SimTime step(SimTime ns);
  // Manual clock: advance by `ns`, waiting (up to `ackTimeout` each) for the
  // driver to acknowledge holding interrupts on the way. Returns false when
  // an acknowledgement did not come.
  bool runFor(SimTime ns, std::chrono::milliseconds ackTimeout = std::chrono::milliseconds(10000));
  bool heldLocked() const { return held_ != 0; }
  // Timers of blocks and of the mechanism; takes the device lock.
  void registerTimer(EventTimer& timer);
  void unregisterTimer(EventTimer& timer);
  void scheduleLocked(EventTimer& timer, SimTime when);
  void cancelLocked(EventTimer& timer);
  std::uint32_t pclkHz() const { return options_.pclkHz; }
  double speed() const { return options_.speed; }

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
  void interruptsChangedLocked();

  // --- guest errors: a register access the model does not cover ---
  void guestError(const char* block, const std::string& text);
  std::vector<std::string> guestErrors();

  // Resets every block (lock taken).
  void reset();

 private:
  struct Binding {
    DWORD sysIntr;
    unsigned source;
    int subSource;  // -1: none
    bool holdsTime;
    HANDLE event = nullptr;
    bool serviced = false;  // fired, InterruptDone not yet called
    std::chrono::steady_clock::time_point firedAt{};
  };
  Binding* binding(DWORD sysIntr);
  SimTime targetLocked() const;
  void advanceLocked(SimTime target);
  // After a bus access: lets time skip to the waited-out event it scheduled.
  void finishInline();
  void releaseHoldLocked(Binding& binding);
  void clockThread();

  SocOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  SimTime now_ = 0;
  SimTime baseSim_ = 0;
  std::chrono::steady_clock::time_point baseHost_;
  unsigned held_ = 0;
  std::vector<EventTimer*> timers_;
  bool busAccess_ = false;        // a driver's read32/write32 is under way
  EventTimer* inline_ = nullptr;  // a waited-out event that access scheduled
  std::array<Binding, 4> bindings_;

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

  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ce::soc
