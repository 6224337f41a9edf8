// The drawing context of the screen: draws in colour into the shared
// framebuffer. Its one-bit Surface() is empty, so the one-bit copies
// (StretchDIBits, BitBlt, PatBlt) leave the screen alone; text, rectangles,
// fills and lines reach it through PaintCanvas.
#pragma once

#include <memory>

#include "platform/gdi/device_context.h"
#include "platform/gdi/screen_framebuffer.h"

namespace ce::gdi {

class ScreenContext final : public DeviceContext {
 public:
  explicit ScreenContext(std::shared_ptr<ScreenFramebuffer> framebuffer)
      : framebuffer_(std::move(framebuffer)) {}

  MonoBitmap Surface() override { return {}; }
  int DeviceCaps(int index) const override;
  ScreenFramebuffer& Framebuffer() const { return *framebuffer_; }

 private:
  std::shared_ptr<ScreenFramebuffer> framebuffer_;
};

}  // namespace ce::gdi
