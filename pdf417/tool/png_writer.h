// Writes an 8-bit grey image as a PNG file with libpng.
#pragma once

#include <cstdint>
#include <string>

namespace pdf417 {

// `pixels` holds `height` rows of `width` bytes (0 black, 255 white).
// Returns false and a message in `error` when the file cannot be written.
bool WriteGreyPng(const std::string& path, const uint8_t* pixels, int width, int height, std::string& error);

}  // namespace pdf417
