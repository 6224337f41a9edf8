// Turns an encoded symbol's bitmap into a grey picture with a quiet zone.
#pragma once

#include <cstdint>
#include <vector>

#include "pdf417/pdf417.h"

namespace pdf417 {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // rows of `width` bytes, 0 black, 255 white
};

struct RenderOptions {
  int scale = 3;      // pixels per module
  int rowHeight = 3;  // modules per symbol row
  int quietZone = 2;  // modules of margin on every side
};

// Draws the bitmap of a successful encode as it stands: a set bit is black.
// An inverted symbol therefore comes out as a negative, and its quiet zone is
// black like its spaces.
GreyImage RenderSymbol(const Pdf417Request& request, const RenderOptions& options);

}  // namespace pdf417
