// The escape sequences of the text printer language: text attributes,
// pitch, spacing, positions, graphics, barcodes, justification, sound and
// cutting, and the many sequences that are read with their length and
// otherwise ignored. A sequence that is not listed takes 2 bytes.
//
// Parameters nL nH are the unsigned value nL + 256 × nH. A sequence that
// claims more bytes than the job holds takes what is there and ends at the
// job's end; the missing parameter bytes read as 0.
#pragma once

#include "spooler/render/job_context.h"

namespace spooler {

// Most data bytes ESC * 0 draws (each given twice); further ones are taken
// and dropped.
inline constexpr unsigned kMaxDoubledColumns = 512;

// Runs the escape sequence whose ESC is at index `i` of the job and returns
// the index of its last byte (always ≥ i and < length).
unsigned runEscape(JobContext& job, unsigned i);

}  // namespace spooler
