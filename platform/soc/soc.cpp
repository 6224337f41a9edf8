// The SoC object: block placement, simulated time, the kernel's interrupt
// service and the process's current SoC.
#include "platform/soc/soc.h"

#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <shared_mutex>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/soc/interrupts.h"
#include "platform/soc/physical_memory.h"
#include "platform/soc/register_burst.h"
#include "platform/soc/s3c2410.h"
#include "platform/soc/soc_access.h"

namespace ce::soc {
namespace {

constexpr std::uint32_t kSectionSize = 0x100000;
// The kernel's start-up code programs prescaler 1 for its own tick timer and
// leaves it so; timer 2 (the tune) runs from it: PCLK / 25 / 2 = 1 MHz at 50 MHz.
constexpr std::uint32_t kBootPrescaler1 = 24;
constexpr std::size_t kMaxGuestErrors = 256;

std::shared_mutex g_currentMutex;
Soc* g_current = nullptr;

}  // namespace

Soc::Soc(SocOptions options)
    : options_(options),
      baseHost_(std::chrono::steady_clock::now()),
      bindings_{{{SYSINTR_ADC, INT_ADC, SUBINT_ADC, false},
                 {SYSINTR_TIMER0, INT_TIMER0, -1, true},
                 {SYSINTR_TIMER1, INT_TIMER1, -1, false},
                 {SYSINTR_TIMER2, INT_TIMER2, -1, true}}},
      intc_(*this),
      clkpwr_(*this),
      pwm_(*this),
      gpio_(*this),
      adc_(*this),
      spi_(*this),
      dma_(*this) {
  if (options_.pclkHz == 0) options_.pclkHz = 50'000'000;
  if (!(options_.speed > 0)) options_.speed = 1.0;
  placements_ = {{INTR_PHYS_BASE, &intc_}, {DMA_PHYS_BASE, &dma_},  {CLKPWR_PHYS_BASE, &clkpwr_},
                 {PWM_PHYS_BASE, &pwm_},   {IOP_PHYS_BASE, &gpio_}, {ADC_PHYS_BASE, &adc_},
                 {SPI_PHYS_BASE, &spi_}};
  reset();
  if (options_.clock == ClockMode::RealTime) {
    thread_ = std::thread([this] { clockThread(); });
    pthread_setname_np(thread_.native_handle(), "soc-clock");  // for per-thread measurements
  }
}

Soc::~Soc() {
  uninstall();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Soc::install() {
  std::unique_lock lock(g_currentMutex);
  g_current = this;
}

void Soc::uninstall() {
  std::unique_lock lock(g_currentMutex);
  if (g_current == this) g_current = nullptr;
}

void Soc::reset() {
  std::lock_guard lock(mutex_);
  for (auto& p : placements_) p.block->reset();
  pwm_.write(0x00, kBootPrescaler1 << TCFG0_PRESCALER1_SHIFT);
  for (auto& b : bindings_) {
    b.event = nullptr;
    b.serviced = false;
  }
  held_ = 0;
}

// --- bus -------------------------------------------------------------------

std::uint32_t Soc::read32(std::uint32_t physical) {
  std::unique_lock lock(mutex_);
  advanceLocked(targetLocked());
  busAccess_ = true;
  std::uint32_t value = readLocked(physical);
  busAccess_ = false;
  if (inline_) finishInline();
  return value;
}

void Soc::write32(std::uint32_t physical, std::uint32_t value) {
  std::unique_lock lock(mutex_);
  advanceLocked(targetLocked());
  busAccess_ = true;
  writeLocked(physical, value);  // a new deadline wakes the clock thread (scheduleLocked)
  busAccess_ = false;
  if (inline_) finishInline();
}

void Soc::finishInline() {
  EventTimer* timer = std::exchange(inline_, nullptr);
  const SimTime due = timer->deadline;
  if (due == kNever) return;
  // The thread that started the operation does nothing but wait for its
  // interrupt, so simulated time may skip to its end at once: every event
  // up to it still runs in order at its own simulated time, and time then
  // stands still until the host's time has caught up (targetLocked). Only
  // when nothing else would wake the clock thread before it, so that no
  // other interrupt comes early in host time.
  bool othersFirst = held_ != 0;
  for (EventTimer* t : timers_) {
    if (t != timer && !t->lazy && t->deadline < due) othersFirst = true;
  }
  if (!othersFirst) advanceLocked(due);
  if (timer->deadline != kNever) changed_.notify_all();  // not reached: the clock thread takes it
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

// --- time ------------------------------------------------------------------

void Soc::registerTimer(EventTimer& timer) {
  std::lock_guard lock(mutex_);
  timers_.push_back(&timer);
}

void Soc::unregisterTimer(EventTimer& timer) {
  std::lock_guard lock(mutex_);
  std::erase(timers_, &timer);
}

void Soc::scheduleLocked(EventTimer& timer, SimTime when) {
  timer.deadline = std::max(when, now_);
  if (timer.waitedOut && busAccess_ && options_.clock == ClockMode::RealTime && held_ == 0 &&
      double(timer.deadline - now_) / options_.speed <=
          double(std::chrono::nanoseconds(options_.inlineLimit).count())) {
    inline_ = &timer;  // the bus access that scheduled it waits it out (finishInline)
    return;
  }
  if (!timer.lazy) changed_.notify_all();
}

void Soc::cancelLocked(EventTimer& timer) { timer.deadline = kNever; }

SimTime Soc::now() {
  std::lock_guard lock(mutex_);
  advanceLocked(targetLocked());
  return now_;
}

SimTime Soc::targetLocked() const {
  if (options_.clock == ClockMode::Manual || held_ != 0) return now_;
  auto elapsed =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - baseHost_).count();
  double target = double(baseSim_) + elapsed * options_.speed;
  return std::max<SimTime>(now_, SimTime(std::max(0.0, target)));
}

void Soc::advanceLocked(SimTime target) {
  while (held_ == 0) {
    EventTimer* next = nullptr;
    for (EventTimer* t : timers_) {
      if (t->deadline <= target && (!next || t->deadline < next->deadline)) next = t;
    }
    if (!next) break;
    now_ = next->deadline;
    next->deadline = kNever;
    next->fire();
  }
  if (held_ == 0 && target > now_) now_ = target;
}

SimTime Soc::step(SimTime ns) {
  std::lock_guard lock(mutex_);
  advanceLocked(now_ + ns);
  return now_;
}

bool Soc::runFor(SimTime ns, std::chrono::milliseconds ackTimeout) {
  std::unique_lock lock(mutex_);
  SimTime end = now_ + ns;
  while (now_ < end || held_ != 0) {
    advanceLocked(end);
    if (held_ != 0 && !changed_.wait_for(lock, ackTimeout, [this] { return held_ == 0; })) return false;
  }
  return true;
}

void Soc::clockThread() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    advanceLocked(targetLocked());
    auto host = std::chrono::steady_clock::now();
    if (held_ != 0) {
      for (auto& b : bindings_) {
        if (b.serviced && b.holdsTime && host - b.firedAt > options_.holdLimit) {
          char text[96];
          std::snprintf(text, sizeof text, "interrupt %u not acknowledged in %lld ms; time runs on",
                        unsigned(b.sysIntr), static_cast<long long>(options_.holdLimit.count()));
          guestError("KERNEL", text);
          releaseHoldLocked(b);
        }
      }
      if (held_ != 0) changed_.wait_for(lock, std::chrono::milliseconds(20));
      continue;
    }
    SimTime next = kNever;
    bool lazyPending = false;
    for (EventTimer* t : timers_) {
      if (t->deadline == kNever) continue;
      if (t->lazy)
        lazyPending = true;
      else
        next = std::min(next, t->deadline);
    }
    auto wakeAt = host + std::chrono::milliseconds(lazyPending ? 2 : 200);
    if (next != kNever) {
      double hostNs = double(next - baseSim_) / options_.speed;
      auto at = baseHost_ + std::chrono::nanoseconds(static_cast<long long>(hostNs));
      if (at < wakeAt) wakeAt = at;
    }
    changed_.wait_until(lock, wakeAt);
  }
}

// --- interrupt service -------------------------------------------------------

Soc::Binding* Soc::binding(DWORD sysIntr) {
  for (auto& b : bindings_)
    if (b.sysIntr == sysIntr) return &b;
  return nullptr;
}

BOOL Soc::bindInterrupt(DWORD sysIntr, HANDLE event) {
  std::lock_guard lock(mutex_);
  Binding* b = binding(sysIntr);
  if (!b || !event) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (b->event) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  advanceLocked(targetLocked());
  b->event = event;
  b->serviced = false;
  intc_.clearSource(b->source);
  if (b->subSource >= 0) {
    intc_.clearSub(unsigned(b->subSource));
    intc_.maskSub(unsigned(b->subSource), false);
  }
  intc_.maskSource(b->source, false);
  return TRUE;
}

void Soc::interruptDone(DWORD sysIntr) {
  // Only a released hold concerns the clock thread (releaseHoldLocked wakes
  // it); an acknowledged ADC interrupt changes no deadline.
  std::lock_guard lock(mutex_);
  Binding* b = binding(sysIntr);
  if (!b || !b->event) return;
  if (b->serviced) releaseHoldLocked(*b);
  if (b->subSource >= 0) intc_.maskSub(unsigned(b->subSource), false);
  intc_.maskSource(b->source, false);
}

void Soc::disableInterrupt(DWORD sysIntr) {
  std::lock_guard lock(mutex_);
  Binding* b = binding(sysIntr);
  if (!b) return;
  if (b->serviced) releaseHoldLocked(*b);
  intc_.maskSource(b->source, true);
  b->event = nullptr;
}

void Soc::beginBurst() {
  std::lock_guard lock(mutex_);
  advanceLocked(targetLocked());
  ++held_;
}

void Soc::endBurst() {
  std::lock_guard lock(mutex_);
  if (held_ > 0 && --held_ == 0) {
    baseSim_ = now_;
    baseHost_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

void Soc::releaseHoldLocked(Binding& b) {
  b.serviced = false;
  if (!b.holdsTime) return;  // time ran on meanwhile: nothing for the clock thread to do
  if (held_ > 0 && --held_ == 0) {
    baseSim_ = now_;
    baseHost_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

void Soc::interruptsChangedLocked() {
  for (auto& b : bindings_) {
    if (!b.event || b.serviced || !intc_.sourcePendingUnmasked(b.source)) continue;
    // The kernel's interrupt handler: mask and clear the source, then wake
    // the driver's thread through its event.
    intc_.maskSource(b.source, true);
    intc_.clearSource(b.source);
    if (b.subSource >= 0) {
      intc_.maskSub(unsigned(b.subSource), true);
      intc_.clearSub(unsigned(b.subSource));
    }
    b.serviced = true;
    b.firedAt = std::chrono::steady_clock::now();
    if (b.holdsTime) ++held_;
    SetEvent(b.event);
  }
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

// --- the process's current SoC ---------------------------------------------------

bool CurrentSocRead(std::uint32_t physical, std::uint32_t& value) {
  std::shared_lock lock(g_currentMutex);
  if (!g_current) return false;
  value = g_current->read32(physical);
  return true;
}

bool CurrentSocWrite(std::uint32_t physical, std::uint32_t value) {
  std::shared_lock lock(g_currentMutex);
  if (!g_current) return false;
  g_current->write32(physical, value);
  return true;
}

BOOL CurrentSocBind(DWORD sysIntr, HANDLE event) {
  std::shared_lock lock(g_currentMutex);
  if (!g_current) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  return g_current->bindInterrupt(sysIntr, event);
}

void CurrentSocInterruptDone(DWORD sysIntr) {
  std::shared_lock lock(g_currentMutex);
  if (g_current) g_current->interruptDone(sysIntr);
}

void CurrentSocInterruptDisable(DWORD sysIntr) {
  std::shared_lock lock(g_currentMutex);
  if (g_current) g_current->disableInterrupt(sysIntr);
}

void CurrentSocBeginBurst() {
  std::shared_lock lock(g_currentMutex);
  if (g_current) g_current->beginBurst();
}

void CurrentSocEndBurst() {
  std::shared_lock lock(g_currentMutex);
  if (g_current) g_current->endBurst();
}

bool CurrentSocHasWindow(std::uint32_t physical, std::uint32_t size) {
  std::shared_lock lock(g_currentMutex);
  return g_current && g_current->isRegisterWindow(physical, size);
}

}  // namespace ce::soc

namespace ce {

BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID, DWORD) {
  return soc::CurrentSocBind(sysIntr, event);
}
void InterruptDone(DWORD sysIntr) { soc::CurrentSocInterruptDone(sysIntr); }
void InterruptDisable(DWORD sysIntr) { soc::CurrentSocInterruptDisable(sysIntr); }
void BeginRegisterBurst() { soc::CurrentSocBeginBurst(); }
void EndRegisterBurst() { soc::CurrentSocEndBurst(); }

}  // namespace ce
