// A second process of the test device: checks a pixel of the shared screen
// and draws one of its own.
//
//   screen_test_peer CHECK_X CHECK_Y CHECK_RGB DRAW_X DRAW_Y DRAW_RGB
//
// Exits 0 when the pixel at the check point has the colour (0xRRGGBB), 1
// otherwise, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>

#include "platform/gdi/gdi.h"

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  auto rgb = [](const char* text) {
    const unsigned long v = std::strtoul(text, nullptr, 0);
    return ce::RGB(static_cast<ce::BYTE>(v >> 16), static_cast<ce::BYTE>(v >> 8), static_cast<ce::BYTE>(v));
  };
  ce::HDC screen = ce::GetDC(nullptr);
  if (screen == nullptr) return 2;
  const ce::COLORREF seen = ce::GetPixel(screen, std::atoi(argv[1]), std::atoi(argv[2]));
  ce::SetPixel(screen, std::atoi(argv[4]), std::atoi(argv[5]), rgb(argv[6]));
  ce::ReleaseDC(nullptr, screen);
  if (seen != rgb(argv[3])) {
    std::fprintf(stderr, "screen_test_peer: pixel is %06lx\n", static_cast<unsigned long>(seen));
    return 1;
  }
  return 0;
}
