// The SoC object: places the blocks at their physical bases, routes the bus
// to them and to SDRAM, and collects guest errors. Time is the SimClock's,
// interrupts are the InterruptService's.
#include "platform/soc/soc.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/kernel/device_clock.h"
#include "platform/kernel/kernel.h"
#include "platform/soc/physical_memory.h"
#include "platform/soc/s3c2410.h"
#include "platform/soc/soc_access.h"

namespace ce::soc {
namespace {

constexpr std::uint32_t kSectionSize = 0x100000;
// The kernel's start-up code programs prescaler 1 for its own tick timer and
// leaves it so; timer 2 (the tune) runs from it: PCLK / 25 / 2 = 1 MHz at 50 MHz.
constexpr std::uint32_t kBootPrescaler1 = 24;
constexpr std::uint32_t kTcfg0 = 0x00;
constexpr std::size_t kMaxGuestErrors = 256;

thread_local bool t_pollsInputs = false;  // this thread has read input pins

SocOptions Normalised(SocOptions options) {
  if (options.pclkHz == 0) options.pclkHz = 50'000'000;
  if (!(options.speed > 0)) options.speed = 1.0;
  return options;
}

}  // namespace

Soc::Soc(SocOptions options)
    : options_(Normalised(options)),
      clock_(mutex_, options_, [this] { interrupts_.expireOverdueLocked(); }),
      interrupts_(*this, options_.holdLimit),
      intc_(*this),
      clkpwr_(*this),
      pwm_(*this),
      gpio_(*this),
      adc_(*this),
      spi_(*this),
      dma_(*this) {
  placements_ = {{INTR_PHYS_BASE, &intc_}, {DMA_PHYS_BASE, &dma_},  {CLKPWR_PHYS_BASE, &clkpwr_},
                 {PWM_PHYS_BASE, &pwm_},   {IOP_PHYS_BASE, &gpio_}, {ADC_PHYS_BASE, &adc_},
                 {SPI_PHYS_BASE, &spi_}};
  reset();
  clock_.start();
}

Soc::~Soc() {
  uninstall();
  clock_.stop();
}

void Soc::install() {
  InstallCurrentSoc(this);
  // The drivers' sleeps and tick counts keep to the hardware's time.
  if (options_.clock == ClockMode::RealTime) {
    const host::DeviceSleeper sleeper{
        [](void* soc, std::int64_t ns) {
          if (!t_pollsInputs) return false;
          static_cast<Soc*>(soc)->clock_.sleepFor(SimTime(std::max<std::int64_t>(ns, 0)));
          return true;
        },
        [](void* soc) {
          Soc& self = *static_cast<Soc*>(soc);
          std::lock_guard lock(self.mutex_);
          self.clock_.releaseThreadLocked();
        },
        [](void* soc) { return static_cast<std::int64_t>(static_cast<Soc*>(soc)->now()); }, this};
    host::SetDeviceSleeper(&sleeper);
    sleeper_ = true;
  }
}

void Soc::uninstall() {
  UninstallCurrentSoc(this);
  if (sleeper_) host::SetDeviceSleeper(nullptr);
  sleeper_ = false;
}

void Soc::reset() {
  std::lock_guard lock(mutex_);
  for (auto& p : placements_) p.block->reset();
  pwm_.write(kTcfg0, kBootPrescaler1 << TCFG0_PRESCALER1_SHIFT);
  interrupts_.resetLocked();
  clock_.clearHoldsLocked();
}

// --- bus -------------------------------------------------------------------

std::uint32_t Soc::read32(std::uint32_t physical) {
  std::unique_lock lock(mutex_);
  // A thread that reads a port's input lines polls the input pins
  // (device_clock.h); one that only reads back output latches does not.
  if (!t_pollsInputs && physical - IOP_PHYS_BASE < kSectionSize)
    t_pollsInputs = gpio_.readsInputPins(physical - IOP_PHYS_BASE);
  clock_.beginAccessLocked();
  holdForPollingThreadLocked();
  std::uint32_t value = readLocked(physical);
  clock_.endAccessLocked();
  return value;
}

void Soc::write32(std::uint32_t physical, std::uint32_t value) {
  std::unique_lock lock(mutex_);
  clock_.beginAccessLocked();
  holdForPollingThreadLocked();
  writeLocked(physical, value);  // a new deadline wakes the clock thread (scheduleLocked)
  clock_.endAccessLocked();
}

void Soc::holdForPollingThreadLocked() {
  // A thread that polls the pins runs in no simulated time of its own from
  // its first access after a wait to its next wait, as it does after a
  // sleep: what it does between two accesses (start the blade, read the
  // home switch) cannot be set apart by the host's scheduling, however fast
  // the device's clocks run.
  if (t_pollsInputs && sleeper_ && !clock_.holdsForThreadLocked() && host::NoteTheDevicesTimeHeld())
    clock_.holdForThreadLocked();
}

std::uint32_t Soc::readLocked(std::uint32_t physical) {
  for (auto& p : placements_) {
    if (physical - p.base < kSectionSize) {
      std::uint32_t offset = physical - p.base;
      if (offset >= p.block->size() || (offset & 3) != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "read of bad offset 0x%" PRIx32, offset);
        guestError(p.block->name(), text);
        return 0;
      }
      return p.block->read(offset);
    }
  }
  if (physical - SDRAM_PHYS_BASE < SDRAM_SIZE - 3) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | readMemoryByte(physical + i);
    return v;
  }
  char text[64];
  std::snprintf(text, sizeof text, "read of unmapped address 0x%08" PRIx32, physical);
  guestError("BUS", text);
  return 0;
}

void Soc::writeLocked(std::uint32_t physical, std::uint32_t value) {
  for (auto& p : placements_) {
    if (physical - p.base < kSectionSize) {
      std::uint32_t offset = physical - p.base;
      if (offset >= p.block->size() || (offset & 3) != 0) {
        char text[80];
        std::snprintf(text, sizeof text, "write of bad offset 0x%" PRIx32, offset);
        guestError(p.block->name(), text);
        return;
      }
      p.block->write(offset, value);
      return;
    }
  }
  if (physical - SDRAM_PHYS_BASE < SDRAM_SIZE - 3) {
    std::uint8_t* memory = PhysicalMemory::instance().bytes();
    if (memory) {
      for (int i = 0; i < 4; ++i) memory[physical - SDRAM_PHYS_BASE + i] = std::uint8_t(value >> (8 * i));
    }
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "write to unmapped address 0x%08" PRIx32, physical);
  guestError("BUS", text);
}

std::uint8_t Soc::readMemoryByte(std::uint32_t physical) {
  std::uint8_t* memory = PhysicalMemory::instance().bytes();
  if (!memory || physical - SDRAM_PHYS_BASE >= SDRAM_SIZE) {
    char text[64];
    std::snprintf(text, sizeof text, "memory read outside SDRAM at 0x%08" PRIx32, physical);
    guestError("BUS", text);
    return 0;
  }
  return __atomic_load_n(memory + (physical - SDRAM_PHYS_BASE), __ATOMIC_RELAXED);
}

bool Soc::isRegisterWindow(std::uint32_t physical, std::uint32_t size) const {
  for (auto& p : placements_) {
    if (physical - p.base < kSectionSize && physical - p.base + std::uint64_t(size) <= kSectionSize)
      return true;
  }
  return false;
}

SimTime Soc::now() {
  std::lock_guard lock(mutex_);
  clock_.catchUpLocked();
  return clock_.nowLocked();
}

// --- the kernel's interrupt service and register bursts -----------------------

BOOL Soc::bindInterrupt(DWORD sysIntr, HANDLE event) {
  std::lock_guard lock(mutex_);
  return interrupts_.bindLocked(sysIntr, event);
}

void Soc::interruptDone(DWORD sysIntr) {
  std::lock_guard lock(mutex_);
  interrupts_.doneLocked(sysIntr);
}

void Soc::disableInterrupt(DWORD sysIntr) {
  std::lock_guard lock(mutex_);
  interrupts_.disableLocked(sysIntr);
}

void Soc::beginBurst() {
  std::lock_guard lock(mutex_);
  clock_.catchUpLocked();
  clock_.holdLocked();
}

void Soc::endBurst() {
  std::lock_guard lock(mutex_);
  clock_.releaseLocked();
}

void Soc::setListener(SocListener* listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener ? listener : &defaultListener_;
}

// --- guest errors --------------------------------------------------------------

void Soc::guestError(const char* block, const std::string& text) {
  std::string line = std::string(block) + ": " + text;
  if (guestErrors_.size() < kMaxGuestErrors) guestErrors_.push_back(line);
  if (reported_.insert(line).second && reported_.size() < 4 * kMaxGuestErrors) {
    NKDbgPrintfW(u"SOC guest error: %S\r\n", line.c_str());
  }
}

std::vector<std::string> Soc::guestErrors() {
  std::lock_guard lock(mutex_);
  return guestErrors_;
}

}  // namespace ce::soc
