// Pictures made into jobs for the printer: a one-bit picture (1 = black,
// most significant bit leftmost) and the three kinds of job that print it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picture {

inline constexpr int kHeadDots = 576;

struct MonoPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bits;  // rows of RowBytes(), 1 = black
  int RowBytes() const { return (width + 7) / 8; }
  const std::uint8_t* Row(int y) const { return bits.data() + static_cast<std::size_t>(y) * RowBytes(); }
  bool IsBlack(int x, int y) const { return (Row(y)[x / 8] & (0x80 >> (x % 8))) != 0; }
};

// How grey becomes black and white.
enum class Shading { Threshold, Dither };

// Reads a PNG file (any colour type) into a one-bit picture: grey below 128
// is black (or Floyd–Steinberg dithering), a picture wider than the head is
// scaled down to 576 dots. False with `error` set when the file is no PNG.
bool ReadPng(const std::string& path, Shading shading, MonoPicture* picture, std::string* error);
// Writes a one-bit picture as a greyscale PNG (black 0, white 255).
bool WritePng(const std::string& path, const MonoPicture& picture);

// ESC . 1 run-length raster bands of up to 255 rows, ended by ESC @ so that
// the job's last byte is no NUL (the printer drops trailing NULs).
std::string RasterJob(const MonoPicture& picture);
// The key-image frame of the raw print port: ESC ESC * in place of the first
// three bytes of a one-bit BMP file. It prints at once, outside the spool.
std::string KeyImageFrame(const MonoPicture& picture);
// The one-bit BMP file of the picture (rows bottom-up, black first in the
// colour table).
std::string BmpFile(const MonoPicture& picture);
// An HP-GL/2 job (ESC % 0 B) of PCL raster rows with compression method 0, 2,
// 3 or 5; empty for another method.
std::string HpglJob(const MonoPicture& picture, int method);

// The run-length code of ESC . 1 for `size` bytes.
std::string RunLengthCode(const std::uint8_t* data, std::size_t size);
// PCL method 2 (TIFF PackBits) for one row.
std::string PackBits(const std::uint8_t* data, std::size_t size);
// PCL method 3 (delta row) of `row` against `seed`, both `size` bytes.
std::string DeltaRow(const std::uint8_t* row, const std::uint8_t* seed, std::size_t size);

}  // namespace picture
