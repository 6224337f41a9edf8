// The size of the device's screen, shared by the window manager
// (GetSystemMetrics) and the screen framebuffer of the graphics system.
#pragma once

namespace ce::host {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 240;

}  // namespace ce::host
