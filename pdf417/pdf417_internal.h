// Pieces of the encoder that its tests reach directly.
#pragma once

#include <cstdint>

namespace pdf417::internal {

// Reed-Solomon coefficient set of a level (0..8): 2^(level+1) values, the
// coefficient of x^0 first. Level 0 is {27, 917}.
const uint16_t* ErrorCorrectionCoefficients(int level);

// Entries the text compaction list may need for a segment of n bytes.
constexpr int TextWorkEntries(int n) { return 3 * n + 1; }

// Makes every allocation of the encoder after the next `successes` ones fail
// (a negative value: none fails). For the out-of-memory tests only.
void FailAllocationsAfter(int successes);

}  // namespace pdf417::internal
