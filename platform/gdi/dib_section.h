// A one-bit device-independent bitmap section: bits owned by the GDI, handed
// to the program to draw into directly, and drawn into by the contexts it is
// selected into.
#pragma once

#include <memory>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_object.h"
#include "platform/gdi/mono_bitmap.h"

namespace ce::gdi {

class DibSection final : public GdiObject {
 public:
  // Nullptr (last error set) for a header this GDI does not draw: a depth
  // other than one bit, compression, a zero or huge size.
  static std::shared_ptr<DibSection> Create(const BITMAPINFO* info);

  ObjectKind Kind() const override { return ObjectKind::Bitmap; }

  void* Bits() { return bits_.data(); }
  MonoBitmap View();
  const BITMAPINFOHEADER& Header() const { return header_; }
  int Width() const { return header_.biWidth; }
  int Height() const { return header_.biHeight < 0 ? -header_.biHeight : header_.biHeight; }
  std::size_t Pitch() const { return pitch_; }

  // The context this bitmap is selected into (a bitmap is selected into one
  // context at a time).
  const void* selectedInto = nullptr;

 private:
  BITMAPINFOHEADER header_{};
  std::size_t pitch_ = 0;
  std::vector<std::uint8_t> bits_;
};

}  // namespace ce::gdi
