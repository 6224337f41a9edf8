// Device time: GetSystemTime, SetSystemTime and the time conversions.
#include "platform/kernel/device_clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/kernel_object.h"

namespace ce {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000LL;

// The shared words of run/clock-offset: the offset, the anchor (host UTC
// nanoseconds from which the device's time runs at its speed; 0 before
// anyone set it) and that speed in millionths (0: 1), so that the next boot
// goes on from the time the device had.
struct SharedClock {
  std::int64_t offset;
  std::int64_t anchor;
  std::int64_t speedMillionths;
};

std::mutex g_mappingMutex;
std::atomic<unsigned> g_mappedGeneration{0};
std::atomic<SharedClock*> g_mappedClock{nullptr};
SharedClock g_unmappedClock{};  // used when the device root cannot hold the file

SharedClock* MapClock() {
  host::NoInterruptScope noInterrupt;
  std::string path = host::RunFolder() + "/clock-offset";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 ||
      (info.st_size < static_cast<off_t>(sizeof(SharedClock)) && ftruncate(fd, sizeof(SharedClock)) != 0)) {
    ::close(fd);
    return nullptr;
  }
  void* memory = mmap(nullptr, sizeof(SharedClock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (memory == MAP_FAILED) return nullptr;
  return static_cast<SharedClock*>(memory);
}

// The shared clock words of the current device root. Old mappings are kept,
// so a pointer read by another thread stays valid.
SharedClock& Shared() {
  unsigned generation = host::DeviceRootGeneration();
  SharedClock* clock = nullptr;
  if (g_mappedGeneration.load(std::memory_order_acquire) == generation) {
    clock = g_mappedClock.load();
  } else {
    std::lock_guard lock(g_mappingMutex);
    if (g_mappedGeneration.load() != generation) {
      g_mappedClock.store(MapClock());
      g_mappedGeneration.store(generation, std::memory_order_release);
    }
    clock = g_mappedClock.load();
  }
  return clock != nullptr ? *clock : g_unmappedClock;
}

std::int64_t Load(const std::int64_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
void Store(std::int64_t& word, std::int64_t value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }

// --- the device's speed and its monotonic clock ---------------------------------

double SpeedFromEnvironment() {
  const char* text = std::getenv("PLOVEN_SPEED");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  double speed = std::strtod(text, &end);
  return (end && *end == '\0' && speed > 0 && speed <= 1e6) ? speed : 1.0;
}

// Device monotonic time = deviceAnchor + (host − hostAnchor) × speed. The
// three change together only in SetDeviceSpeed, which comes before the
// process's threads use them.
struct SpeedState {
  double speed;
  std::int64_t hostAnchor;
  std::int64_t deviceAnchor;
};

std::int64_t MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

SpeedState& Speed() {
  static SpeedState state{SpeedFromEnvironment(), MonotonicNow(), MonotonicNow()};
  return state;
}

std::int64_t HostNowNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2);
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool Valid(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

// 100-ns ticks since 1970 (negative before), which reach back to 1601.
std::int64_t TicksFromSystemTime(const SYSTEMTIME& t) {
  std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  std::int64_t seconds = days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  return seconds * 10000000LL + static_cast<std::int64_t>(t.wMilliseconds) * 10000LL;
}

SYSTEMTIME SystemTimeFromTicks(std::int64_t ticks) {
  constexpr std::int64_t kTicksPerDay = 86400LL * 10000000LL;
  std::int64_t days = ticks >= 0 ? ticks / kTicksPerDay : -((-ticks + kTicksPerDay - 1) / kTicksPerDay);
  std::int64_t inDay = ticks - days * kTicksPerDay;
  std::int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  std::int64_t ms = inDay / 10000;
  t.wHour = static_cast<WORD>(ms / 3600000);
  t.wMinute = static_cast<WORD>(ms / 60000 % 60);
  t.wSecond = static_cast<WORD>(ms / 1000 % 60);
  t.wMilliseconds = static_cast<WORD>(ms % 1000);
  return t;
}

std::int64_t FileTicks(const FILETIME& fileTime) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) |
                                   fileTime.dwLowDateTime);
}

FILETIME FileTimeFromTicks1970(std::int64_t ticks) {
  std::int64_t value = ticks + kFileTimeOf1970;
  if (value < 0) value = 0;
  auto bits = static_cast<std::uint64_t>(value);
  return FILETIME{static_cast<DWORD>(bits & 0xFFFFFFFFu), static_cast<DWORD>(bits >> 32)};
}

}  // namespace

namespace host {

double DeviceSpeed() { return Speed().speed; }

void SetDeviceSpeed(double speed) {
  if (!(speed > 0 && speed <= 1e6)) speed = 1.0;
  SpeedState& state = Speed();
  const std::int64_t host = MonotonicNow();
  state.deviceAnchor = DeviceMonotonicNs();
  state.hostAnchor = host;
  state.speed = speed;
}

void StartDeviceClock(double speed) {
  SharedClock& clock = Shared();
  const std::int64_t now = HostNowNs();
  // The device's time as the last run left it running.
  const std::int64_t anchor = Load(clock.anchor);
  const std::int64_t oldMillionths = Load(clock.speedMillionths);
  const double oldSpeed = oldMillionths > 0 ? double(oldMillionths) / 1e6 : 1.0;
  std::int64_t device = now + Load(clock.offset);
  if (anchor != 0) device = anchor + std::llround(double(now - anchor) * oldSpeed) + Load(clock.offset);
  SetDeviceSpeed(speed);
  Store(clock.anchor, now);
  Store(clock.speedMillionths, std::llround(DeviceSpeed() * 1e6));
  Store(clock.offset, device - now);  // it goes on from there
}

namespace {
std::atomic<const DeviceSleeper*> g_sleeper{nullptr};
}  // namespace

void SetDeviceSleeper(const DeviceSleeper* sleeper) {
  // Replaced ones are kept: a thread in one of them stays valid.
  g_sleeper.store(sleeper != nullptr ? new DeviceSleeper(*sleeper) : nullptr, std::memory_order_release);
}

namespace {
thread_local const DeviceSleeper* t_holding = nullptr;  // the sleeper whose time this thread holds
}  // namespace

bool SleepOnTheDevicesTime(std::int64_t ns) {
  const DeviceSleeper* sleeper = g_sleeper.load(std::memory_order_acquire);
  if (sleeper == nullptr || !IsCreatedThread()) return false;
  // A thread that holds the hardware's time sleeps from where it stands: the
  // sleeper ends that hold itself once the wake-up is set, so that time does
  // not run on to the host's first and lengthen the sleep.
  if (t_holding != sleeper) ReleaseTheDevicesTime();
  if (!sleeper->sleep(sleeper->context, ns)) {
    ReleaseTheDevicesTime();
    return false;
  }
  t_holding = sleeper;
  return true;
}

bool NoteTheDevicesTimeHeld() {
  const DeviceSleeper* sleeper = g_sleeper.load(std::memory_order_acquire);
  if (sleeper == nullptr || !IsCreatedThread()) return false;
  if (t_holding == nullptr) t_holding = sleeper;  // called with the hardware's lock held: no release here
  return t_holding == sleeper;
}

void ReleaseTheDevicesTime() {
  if (const DeviceSleeper* sleeper = std::exchange(t_holding, nullptr)) sleeper->release(sleeper->context);
}

bool TheDevicesTime(std::int64_t* ns) {
  const DeviceSleeper* sleeper = g_sleeper.load(std::memory_order_acquire);
  if (sleeper == nullptr || !IsCreatedThread()) return false;
  *ns = sleeper->now(sleeper->context);
  return true;
}

std::int64_t HostMonotonicNs() { return MonotonicNow(); }

std::int64_t DeviceMonotonicNs() {
  const SpeedState& state = Speed();
  const std::int64_t elapsed = MonotonicNow() - state.hostAnchor;
  if (state.speed == 1.0) return state.deviceAnchor + elapsed;
  return state.deviceAnchor + static_cast<std::int64_t>(std::llround(double(elapsed) * state.speed));
}

std::int64_t HostNsOfDeviceMs(std::uint64_t deviceMs) {
  const double speed = Speed().speed;
  const double ns = double(deviceMs) * 1e6 / speed;
  return ns >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(ns);
}

std::int64_t DeviceClockOffsetNs() { return Load(Shared().offset); }

void SetDeviceClockOffsetNs(std::int64_t offset) { Store(Shared().offset, offset); }

std::int64_t DeviceFromHostNs(std::int64_t hostNs) {
  SharedClock& clock = Shared();
  const double speed = Speed().speed;
  std::int64_t anchor = Load(clock.anchor);
  const std::int64_t offset = Load(clock.offset);
  if (speed == 1.0) return hostNs + offset;
  if (anchor == 0) {
    // Nobody started the device's clock: it runs at its speed from now on.
    std::int64_t expected = 0;
    anchor = HostNowNs();
    if (!__atomic_compare_exchange_n(&clock.anchor, &expected, anchor, false, __ATOMIC_RELAXED,
                                     __ATOMIC_RELAXED))
      anchor = expected;
  }
  return anchor + static_cast<std::int64_t>(std::llround(double(hostNs - anchor) * speed)) + offset;
}

std::int64_t HostFromDeviceNs(std::int64_t deviceNs) {
  const SharedClock& clock = Shared();
  const double speed = Speed().speed;
  const std::int64_t anchor = Load(clock.anchor);
  const std::int64_t offset = Load(clock.offset);
  if (speed == 1.0 || anchor == 0) return deviceNs - offset;
  return anchor + static_cast<std::int64_t>(std::llround(double(deviceNs - offset - anchor) / speed));
}

std::int64_t DeviceNowNs() { return DeviceFromHostNs(HostNowNs()); }

FILETIME FileTimeFromUnixNs(std::int64_t unixNs) { return FileTimeFromTicks1970(unixNs / 100); }

std::int64_t UnixNsFromFileTime(const FILETIME& fileTime) {
  // Times before 1678 do not fit in nanoseconds; they are clamped there.
  std::int64_t ticks = FileTicks(fileTime) - kFileTimeOf1970;
  constexpr std::int64_t kLimit = INT64_MAX / 100;
  if (ticks < -kLimit) ticks = -kLimit;
  if (ticks > kLimit) ticks = kLimit;
  return ticks * 100;
}

FILETIME DeviceFileTimeFromHost(std::int64_t hostUnixNs) {
  return FileTimeFromUnixNs(DeviceFromHostNs(hostUnixNs));
}

std::int64_t HostUnixNsFromDeviceFileTime(const FILETIME& fileTime) {
  return HostFromDeviceNs(UnixNsFromFileTime(fileTime));
}

}  // namespace host

void GetSystemTime(SYSTEMTIME* time) {
  if (time == nullptr) return;
  *time = SystemTimeFromTicks(host::DeviceNowNs() / 100);
}

void GetLocalTime(SYSTEMTIME* time) { GetSystemTime(time); }

BOOL SetSystemTime(const SYSTEMTIME* time) {
  // The offset is kept in nanoseconds, which reach from 1678 to 2262.
  if (time == nullptr || !Valid(*time) || time->wYear < 1700 || time->wYear > 2200) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The offset that makes the device's time now the time asked for.
  const std::int64_t want = TicksFromSystemTime(*time) * 100;
  host::SetDeviceClockOffsetNs(host::DeviceClockOffsetNs() + want - host::DeviceNowNs());
  return TRUE;
}

BOOL SetLocalTime(const SYSTEMTIME* time) { return SetSystemTime(time); }

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
  if (systemTime == nullptr || fileTime == nullptr || !Valid(*systemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = FileTimeFromTicks1970(TicksFromSystemTime(*systemTime));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (fileTime == nullptr || systemTime == nullptr || (fileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *systemTime = SystemTimeFromTicks(FileTicks(*fileTime) - kFileTimeOf1970);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  if (fileTime == nullptr || localFileTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *localFileTime = *fileTime;  // the device keeps UTC as local time
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  auto value = [](const FILETIME* t) {
    return (static_cast<std::uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
  };
  std::uint64_t x = value(a), y = value(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace ce
