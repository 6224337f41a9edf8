// The device the fuzz targets and the benchmarks run on: a device root of
// their own, the upcalls, the page memory, and the fake printer recording
// nothing (it accepts every page and answers the status of a closed lid with
// paper).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace spooler::testing {

// Makes the device once: a temporary root, the upcalls, the page memory
// (made before the printer, compatible with no printer: a context compatible
// with the stand-in printer's handle could not be made, and then no text
// would be drawn), the fake printer as dcPrinter, and no beeps. The root is
// removed when the program ends. InMemory puts it in /dev/shm when the host
// has one: for targets that make and rename files at every input, which on
// a disk's file system costs more than all the rest.
enum class Root { OnDisk, InMemory };
void SetUpDevice(Root where = Root::OnDisk);

// SetUpDevice(Root::InMemory) at the first call, with the device's own time
// running 1000 times as fast (a network change of the settings waits
// seconds of it): the device of the settings and control frame targets.
void SetUpFastDeviceOnce();

// Ends the program with "did not hold: <what>" when `condition` is false:
// the fuzz targets' checks.
void Check(bool condition, const char* what);

// Runs `size` bytes as a job from the spool (beginJob, interpretJob,
// endJob), with no beeps.
void InterpretAsJob(const std::uint8_t* data, std::size_t size);

// The settings file's bytes, read from the host side; empty when it is
// missing.
std::string SettingsFileBytes();

// True when every text setting ends within its field.
bool SettingsTextsEnded();

}  // namespace spooler::testing
