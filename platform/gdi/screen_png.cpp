// The host's picture of the device's screen.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi_screen.h"
#include "platform/gdi/screen_framebuffer.h"

namespace ce::host {

// The screen is opened before the output file, so a failure there leaves no picture behind. Open
// creates a missing screen file, in which case the picture is black. The reason for a failure goes
// to `error`, which may be null.
bool SaveScreenPng(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  std::string mapError;
  auto screen = gdi::ScreenFramebuffer::Open(gdi::ScreenFilePath(), &mapError);
  if (screen == nullptr) return fail(mapError);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return fail("cannot write " + path + ": " + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    // libpng accepts null pointers here, so one call serves both failures.
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail("cannot start the PNG encoder");
  }
  // Copy the rows first: other processes may draw while the file is written.
  const int width = screen->Width(), height = screen->Height();
  std::vector<png_byte> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = screen->Pixels() + static_cast<std::ptrdiff_t>(y) * screen->Stride();
    png_byte* out = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      // The cast keeps the low byte, so the pixel 0x00010203 becomes the bytes 1, 2, 3.
      out[3 * x] = static_cast<png_byte>(row[x] >> 16);
      out[3 * x + 1] = static_cast<png_byte>(row[x] >> 8);
      out[3 * x + 2] = static_cast<png_byte>(row[x]);
    }
  }
  // libpng reports an error by jumping back to this point. The pixel buffer is built before it, so
  // that a jump skips no destructor and the buffer is still freed on return.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail("cannot encode " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk just now, so a full disk can first show up here.
  if (std::fclose(file) != 0) return fail("cannot write " + path + ": " + std::strerror(errno));
  return true;
}

}  // namespace ce::host
