#include "spooler/render/barcodes.h"

namespace spooler {

void printBarcode(JobContext& job, const std::uint8_t* sequence, unsigned count) {
  // FIXME: set barcodeParam1/2, prepare the data in the pending text and
  // draw the symbol; until then the sequence is taken and nothing is drawn.
  static_cast<void>(job);
  static_cast<void>(sequence);
  static_cast<void>(count);
}

}  // namespace spooler
