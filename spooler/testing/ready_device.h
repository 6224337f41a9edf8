// The device the fuzz targets and the benchmarks run on: a device root of
// their own, the upcalls, the page memory, and the fake printer recording
// nothing (it accepts every page and answers the status of a closed lid with
// paper).
#pragma once

namespace spooler::testing {

// Makes the device once: a temporary root, the upcalls, the page memory
// (made before the printer, compatible with no printer: a context compatible
// with the stand-in printer's handle could not be made, and then no text
// would be drawn), the fake printer as dcPrinter, and no beeps.
void SetUpDevice();

}  // namespace spooler::testing
