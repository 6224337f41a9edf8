#include "spooler/render/bit_images.h"

namespace spooler {

void drawBitImage(JobContext& job, const std::uint8_t* columns, unsigned count) {
  // FIXME: draw the columns into the page memory; until then the image is
  // taken and nothing is drawn.
  static_cast<void>(job);
  static_cast<void>(columns);
  static_cast<void>(count);
}

void drawRasterImage(JobContext& job, int compression, int v, int h, int rows, int dots,
                     const std::uint8_t* data, unsigned count) {
  // FIXME: decode and draw the raster band; until then it is taken and
  // nothing is drawn.
  static_cast<void>(job);
  static_cast<void>(compression);
  static_cast<void>(v);
  static_cast<void>(h);
  static_cast<void>(rows);
  static_cast<void>(dots);
  static_cast<void>(data);
  static_cast<void>(count);
}

}  // namespace spooler
