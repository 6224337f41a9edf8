// Views of hardware for drivers: VirtualAlloc / VirtualCopy / VirtualFree,
// the kernel's fixed uncached mappings, and the Reg32 accessor that turns a
// register's host address back into its physical address.
//
// A register window is a host range whose bytes are never used: only the
// addresses of the Reg32 members placed in it matter. SDRAM views are real
// shared mappings of the board's memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/soc/physical_memory.h"
#include "platform/soc/s3c2410.h"
#include "platform/soc/soc_access.h"
#include "platform/soc/virtual_memory.h"

namespace ce {
namespace {

constexpr std::uintptr_t kPage = 4096;
// One fixed mapping covers 1 MiB; the masks below need this to be a power of two.
constexpr std::uint32_t kSection = 0x100000;

// One VirtualAlloc range, its size already rounded up to whole pages. VirtualCopy accepts only
// destinations that lie entirely inside one of these.
struct Reservation {
  std::uintptr_t begin;
  std::size_t size;
};
// A half-open host range [begin, end) standing for registers from `physical` on. SDRAM views are
// not listed here, because they are real memory and need no translation.
struct IoView {
  std::uintptr_t begin;
  std::uintptr_t end;
  std::uint32_t physical;
};

// Guards the three lists below: shared for the lookup on each register access, exclusive for calls
// that may change a list.
std::shared_mutex g_mutex;
std::vector<Reservation> g_reservations;
std::vector<IoView> g_ioViews;
std::vector<std::pair<std::uint32_t, void*>> g_fixedSections;  // virtual section → host window

// Rounds up to whole pages: 1 gives 4096, 4096 stays 4096 and 0 stays 0.
std::size_t roundUp(std::size_t n) { return (n + kPage - 1) & ~(kPage - 1); }

// The fixed uncached mappings of this board: virtual section → physical.
bool fixedToPhysical(std::uint32_t va, std::uint32_t& physical) {
  // The unsigned difference wraps to a huge value for addresses below the base, so one comparison
  // checks both ends of the range. The section loop below relies on the same.
  if (va - SDRAM_UNCACHED_BASE < SDRAM_SIZE) {
    physical = SDRAM_PHYS_BASE + (va - SDRAM_UNCACHED_BASE);
    return true;
  }
  static constexpr std::pair<std::uint32_t, std::uint32_t> kSections[] = {
      {INTR_BASE, INTR_PHYS_BASE}, {DMA_BASE, DMA_PHYS_BASE}, {CLKPWR_BASE, CLKPWR_PHYS_BASE},
      {PWM_BASE, PWM_PHYS_BASE},   {IOP_BASE, IOP_PHYS_BASE}, {ADC_BASE, ADC_PHYS_BASE},
      {SPI_BASE, SPI_PHYS_BASE}};
  for (auto [virt, phys] : kSections) {
    if (va - virt < kSection) {
      physical = phys + (va - virt);
      return true;
    }
  }
  return false;
}

// The sum is taken in 64 bits so that a large size cannot wrap: offset 0x1000 with size 0xFFFFFFFF
// would come out as 0xFFF in 32 bits and pass.
bool inSdram(std::uint32_t physical, std::uint32_t size) {
  return physical - SDRAM_PHYS_BASE < SDRAM_SIZE &&
         physical - SDRAM_PHYS_BASE + std::uint64_t(size) <= SDRAM_SIZE;
}

// Reports a bad register access once per address.
void reportOnce(const char* what, const volatile void* address) {
  static std::mutex mutex;
  static std::set<const volatile void*> seen;
  std::lock_guard lock(mutex);
  // After 256 different addresses nothing more is reported, which bounds both the set and the log
  // output.
  if (seen.size() < 256 && seen.insert(address).second) {
    NKDbgPrintfW(u"SOC guest error: %S at host address %p\r\n", what, address);
  }
}

// Adds the offset within the view to its physical start, so a register 0x10 bytes into a view is
// reached at physical + 0x10. The lock is released on return, before the caller enters the SoC.
bool physicalOf(const volatile void* address, std::uint32_t& physical) {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  std::shared_lock lock(g_mutex);
  for (auto& v : g_ioViews) {
    if (a >= v.begin && a < v.end) {
      physical = v.physical + std::uint32_t(a - v.begin);
      return true;
    }
  }
  return false;
}

}  // namespace

// The object holds no value; its own address says which register is meant. A failed lookup or a
// missing SoC reads as 0 after a report.
std::uint32_t Reg32::read() const volatile {
  std::uint32_t physical = 0, value = 0;
  if (!physicalOf(this, physical)) {
    reportOnce("register read through an unmapped address", this);
    return 0;
  }
  if (!soc::CurrentSocRead(physical, value)) {
    reportOnce("register read with no SoC running", this);
    return 0;
  }
  return value;
}

void Reg32::write(std::uint32_t value) volatile {
  std::uint32_t physical = 0;
  if (!physicalOf(this, physical)) {
    reportOnce("register write through an unmapped address", this);
    return;
  }
  if (!soc::CurrentSocWrite(physical, value)) reportOnce("register write with no SoC running", this);
}

LPVOID VirtualAlloc(LPVOID address, DWORD size, DWORD allocationType, DWORD protect) {
  if (address != nullptr || size == 0 || !(allocationType & (MEM_RESERVE | MEM_COMMIT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::size_t length = roundUp(size);
  // A range that is only reserved gets no access rights, so touching it faults until VirtualCopy
  // places something there.
  int prot = (allocationType & MEM_COMMIT) && (protect & (PAGE_READWRITE | PAGE_READONLY))
                 ? (PROT_READ | ((protect & PAGE_READWRITE) ? PROT_WRITE : 0))
                 : PROT_NONE;
  void* p = mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::unique_lock lock(g_mutex);
  g_reservations.push_back({reinterpret_cast<std::uintptr_t>(p), length});
  return p;
}

BOOL VirtualCopy(LPVOID dest, LPVOID source, DWORD size, DWORD protect) {
  auto d = reinterpret_cast<std::uintptr_t>(dest);
  std::uint32_t physical = 0;
  auto s = reinterpret_cast<std::uintptr_t>(source);
  // The shifted address must fit 24 bits so that shifting it back stays within 32: 0x300000
  // becomes 0x30000000. Without PAGE_PHYSICAL the source must be one of the fixed mappings.
  bool sourceOk = (protect & PAGE_PHYSICAL)
                      ? (s <= 0xFFFFFF && (physical = std::uint32_t(s << 8), true))
                      : (s <= 0xFFFFFFFFu && fixedToPhysical(std::uint32_t(s), physical));
  // Held until return, so VirtualFree cannot release the reservation between this search and the
  // mapping.
  std::unique_lock lock(g_mutex);
  auto r = std::find_if(g_reservations.begin(), g_reservations.end(),
                        [&](const Reservation& r) { return d >= r.begin && d + size <= r.begin + r.size; });
  if (!sourceOk || size == 0 || r == g_reservations.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (inSdram(physical, size)) {
    int fd = soc::PhysicalMemory::instance().fd();
    if (fd < 0 || (d % kPage) != 0 || (physical % kPage) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // MAP_FIXED replaces the reserved pages in place, and MAP_SHARED on the memory file makes
    // writes visible in its other shared mappings.
    void* p = mmap(dest, roundUp(size), (protect & PAGE_READONLY) ? PROT_READ : PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED, fd, physical - SDRAM_PHYS_BASE);
    if (p == MAP_FAILED) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    return TRUE;
  }
  if (!soc::CurrentSocHasWindow(physical, size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Register window: the bytes are never used, but keep them accessible so
  // that a stray plain access reads zeros instead of faulting.
  mprotect(reinterpret_cast<void*>(d & ~(kPage - 1)), roundUp(d % kPage + size), PROT_READ | PROT_WRITE);
  // The view starts at the exact destination, not at its page, so register windows need no page
  // alignment.
  g_ioViews.push_back({d, d + size, physical});
  return TRUE;
}

// Accepts only the exact start of a reservation and releases it whole, with the register views
// inside it.
BOOL VirtualFree(LPVOID address, DWORD size, DWORD freeType) {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  std::unique_lock lock(g_mutex);
  auto r = std::find_if(g_reservations.begin(), g_reservations.end(),
                        [&](const Reservation& r) { return r.begin == a; });
  if (r == g_reservations.end() || !(freeType & MEM_RELEASE) || size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The views go before the memory does: a later mmap may return the same addresses, and a stale
  // view would send accesses there to the wrong register.
  std::erase_if(g_ioViews,
                [&](const IoView& v) { return v.begin >= r->begin && v.begin < r->begin + r->size; });
  munmap(address, r->size);
  g_reservations.erase(r);
  return TRUE;
}

// Returns the host address for a fixed virtual address. SDRAM addresses point into the one mapping
// of the board's memory; register sections get a host window on first use and keep it, so repeated
// calls give the same pointer.
void* FixedMapping(std::uint32_t virtualAddress) {
  std::uint32_t physical = 0;
  if (!fixedToPhysical(virtualAddress, physical)) {
    NKDbgPrintfW(u"SOC: 0x%08x is no fixed mapping of this board\r\n", unsigned(virtualAddress));
    return nullptr;
  }
  if (inSdram(physical, 1)) {
    std::uint8_t* memory = soc::PhysicalMemory::instance().bytes();
    return memory ? memory + (physical - SDRAM_PHYS_BASE) : nullptr;
  }
  std::uint32_t section = virtualAddress & ~(kSection - 1);
  std::unique_lock lock(g_mutex);
  for (auto& [virt, host] : g_fixedSections) {
    if (virt == section) return static_cast<std::uint8_t*>(host) + (virtualAddress - section);
  }
  void* host =
      mmap(nullptr, kSection, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (host == MAP_FAILED) return nullptr;
  g_fixedSections.emplace_back(section, host);
  auto begin = reinterpret_cast<std::uintptr_t>(host);
  // Takes the offset back off so that the view starts at the section's physical base, even if the
  // first request was for an address inside the section.
  g_ioViews.push_back({begin, begin + kSection, physical - (virtualAddress - section)});
  return static_cast<std::uint8_t*>(host) + (virtualAddress - section);
}

}  // namespace ce

namespace ce::soc {

// Built on first use; the language makes this initialization safe between threads.
PhysicalMemory& PhysicalMemory::instance() {
  static PhysicalMemory memory;
  return memory;
}

PhysicalMemory::PhysicalMemory() {
  fd_ = memfd_create("ploven-sdram", MFD_CLOEXEC);
  // A new memory file is empty, so it needs its full size before it can be used through a mapping.
  if (fd_ < 0 || ftruncate(fd_, SDRAM_SIZE) != 0) return;
  void* p = mmap(nullptr, SDRAM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p != MAP_FAILED) bytes_ = static_cast<std::uint8_t*>(p);
}

}  // namespace ce::soc
