// screen_poke ROOT N: changes a 16 × 16 corner of the device's screen N
// times, 200 ms apart, each time as a drawing call does (pixels, then one
// change counted), and prints "CHANGES HOST_TIME_US" for each, so that a
// reader can measure how long the change takes to reach it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/gdi/screen_framebuffer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: screen_poke ROOT N\n");
    return 2;
  }
  std::string error;
  auto screen = ce::gdi::ScreenFramebuffer::Open(std::string(argv[1]) + "/run/screen.fb", &error);
  if (screen == nullptr) {
    std::fprintf(stderr, "screen_poke: %s\n", error.c_str());
    return 1;
  }
  const int count = std::atoi(argv[2]);
  for (int n = 0; n < count; ++n) {
    const std::uint32_t colour = (n % 2 == 0) ? 0xFF00FFu : 0x00FFFFu;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) screen->Pixels()[y * screen->Stride() + screen->Width() - 16 + x] = colour;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    screen->NoteChange();
    std::printf("%u %lld\n", screen->ChangeCount(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}
