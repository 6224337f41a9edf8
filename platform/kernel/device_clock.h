// The device clock: host UTC time plus an offset shared by every process of
// one device, running `DeviceSpeed()` times as fast as the host's.
//
// The offset and the moment the device's time began to run at its speed
// (the anchor) live in DeviceRoot()/run/clock-offset, mapped shared into
// each process, so reading them costs two memory loads. Device time is
// anchor + (host − anchor) × speed + offset. SetSystemTime moves only the
// offset; the host clock is never touched. File times reported by the file
// calls are host modification times mapped the same way, so they compare
// with GetSystemTime.
//
// The device's speed (PLOVEN_SPEED, simulated seconds per host second, as
// the SoC's simulated time runs) also drives its monotonic clock: Sleep,
// GetTickCount, wait timeouts and window timers run `speed` times as fast.
// Timeouts that face a host (sockets, the serial line) are host time: they
// use HostMonotonicNs, never the device's clock.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/base/ce_types.h"

namespace ce::host {

// The device's speed in this process: SetDeviceSpeed's, else PLOVEN_SPEED
// as a number above 0 and at most 1e6, else 1.
double DeviceSpeed();
// Sets this process's speed; the device's monotonic clock goes on from where
// it stands. For the owner of a device and single-process tools, before
// their threads start.
void SetDeviceSpeed(double speed);
// The device's owner at boot: sets the speed and lets the device's system
// time run at it from now on, shared with every process of the device root.
void StartDeviceClock(double speed);

// In a process that runs the simulated SoC, the threads that the device's
// code made (CreateThread: the drivers' threads) keep the hardware's time:
// their GetTickCount counts `now(context)`, the hardware's nanoseconds, and
// their Sleep calls `sleep(context, ns)`. For a thread that polls the
// hardware's input pins, that returns when the hardware's time has passed
// `ns` (0: its next event) and holds it there until the thread's next Sleep
// or wait (`release(context)`) or its end, as on a CPU that takes no time of
// its own: the pins never run ahead of the driver that polls them, however
// late the host wakes it. For any other thread it returns false, and the
// thread sleeps in host time × speed. A program's main thread and host
// threads keep host time × speed. nullptr takes it away.
struct DeviceSleeper {
  bool (*sleep)(void* context, std::int64_t ns);
  void (*release)(void* context);
  std::int64_t (*now)(void* context);
  void* context;
};
void SetDeviceSleeper(const DeviceSleeper* sleeper);
// The sleeper's owner, on a driver's thread that has begun to hold the
// hardware's time outside a sleep (its first access to the pins after a
// wait): the thread's next Sleep or wait, or its end, calls `release`.
// False on a thread that keeps no hardware time (not made by CreateThread,
// or no sleeper): it must not hold.
bool NoteTheDevicesTimeHeld();

// Host monotonic time (CLOCK_MONOTONIC) in nanoseconds.
std::int64_t HostMonotonicNs();
// The device's monotonic time: host monotonic time × speed, in nanoseconds.
std::int64_t DeviceMonotonicNs();
// Host nanoseconds that `deviceMs` milliseconds of device time last.
std::int64_t HostNsOfDeviceMs(std::uint64_t deviceMs);

// A std::chrono clock on DeviceMonotonicNs, for due times of device timers.
struct DeviceSteadyClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<DeviceSteadyClock>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(duration(DeviceMonotonicNs())); }
};

// Nanoseconds of the offset (device time − host time at speed 1).
std::int64_t DeviceClockOffsetNs();
void SetDeviceClockOffsetNs(std::int64_t offset);

// Host UTC nanoseconds since 1970 as device time, and back.
std::int64_t DeviceFromHostNs(std::int64_t hostNs);
std::int64_t HostFromDeviceNs(std::int64_t deviceNs);

// Device time now, in nanoseconds since 1970-01-01 UTC.
std::int64_t DeviceNowNs();

// Conversions between nanoseconds since 1970 and the device's FILETIME.
FILETIME FileTimeFromUnixNs(std::int64_t unixNs);
std::int64_t UnixNsFromFileTime(const FILETIME& fileTime);

// A host file time (modification time, nanoseconds since 1970) as the device
// reports it, and back.
FILETIME DeviceFileTimeFromHost(std::int64_t hostUnixNs);
std::int64_t HostUnixNsFromDeviceFileTime(const FILETIME& fileTime);

}  // namespace ce::host
