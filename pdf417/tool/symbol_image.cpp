/*
 * Sizes the whole picture first and fills it with the space colour, then draws each module as a
 * solid block over it, so the margin is simply what was never drawn.
 */
#include "pdf417/tool/symbol_image.h"

namespace pdf417 {

GreyImage RenderSymbol(const Pdf417Request& request, const RenderOptions& options) {
  GreyImage image;
  // Each bitmap row starts on a fresh byte: 69 modules take (69 + 7) / 8 = 9 bytes.
  const int rowBytes = (request.moduleColumns + 7) / 8;
  const bool inverted = (request.options & kPdf417Invert) != 0;
  const uint8_t space = inverted ? 0 : 255;
  // With the default options, 69 modules give (69 + 4) * 3 = 219 pixels.
  image.width = (request.moduleColumns + 2 * options.quietZone) * options.scale;
  image.height = (request.rows * options.rowHeight + 2 * options.quietZone) * options.scale;
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, space);
  const int dotsPerRow = options.rowHeight * options.scale;
  const int left = options.quietZone * options.scale;
  for (int row = 0; row < request.rows; ++row) {
    const uint8_t* bits = request.image + row * rowBytes;
    const int top = options.quietZone * options.scale + row * dotsPerRow;
    for (int module = 0; module < request.moduleColumns; ++module) {
      // Bits run from the high end: module 10 is bit 5 of byte 1.
      const bool set = (bits[module / 8] >> (7 - module % 8)) & 1;
      const uint8_t colour = set ? 0 : 255;
      for (int y = top; y < top + dotsPerRow; ++y) {
        uint8_t* out =
            image.pixels.data() + static_cast<size_t>(y) * image.width + left + module * options.scale;
        for (int x = 0; x < options.scale; ++x) out[x] = colour;
      }
    }
  }
  return image;
}

}  // namespace pdf417
