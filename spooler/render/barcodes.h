// The barcode command of the text printer language: EAN, Code 39 and
// Code 128 by barcode fonts, PDF417 and Data Matrix.
#pragma once

#include <cstdint>

#include "spooler/render/job_context.h"

namespace spooler {

// Prints the barcode of one ESC ( B sequence: `sequence` points at its ESC
// and `count` bytes of it lie inside the job (5 + n when the job holds the
// whole sequence, fewer when the job ends inside it).
void printBarcode(JobContext& job, const std::uint8_t* sequence, unsigned count);

}  // namespace spooler
