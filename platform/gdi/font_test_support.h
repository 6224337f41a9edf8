// A device root with the system fonts of the device template (a few of
// them), "My Courier New" and (where the test is given their folder) the
// barcode fonts in the flash, and a one-bit page to draw on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace ce::testing {

inline void CopyDeviceFonts(const TempDeviceRoot& root) {
  const std::string fonts = root.ObjectStore() + "/Windows/Fonts";
  std::filesystem::create_directories(fonts);
  for (const char* file : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf"}) {
    std::filesystem::copy_file(file, fonts + "/" + std::filesystem::path(file).filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  }
#ifdef PLOVEN_MY_COURIER_FONT
  std::filesystem::create_directories(root.ObjectStore() + "/ResidentFlash/FONTS");
  std::filesystem::copy_file(PLOVEN_MY_COURIER_FONT, root.ObjectStore() + "/ResidentFlash/FONTS/myCOUR.ttf",
                             std::filesystem::copy_options::overwrite_existing);
#endif
#ifdef PLOVEN_BARCODE_FONT_DIR
  // The printer's barcode fonts, as the device template carries them.
  for (const char* file : {"v200011_.ttf", "v100009_.ttf", "PrecisionID C128 14 DEMO.ttf"}) {
    std::filesystem::copy_file(std::string(PLOVEN_BARCODE_FONT_DIR) + "/" + file,
                               root.ObjectStore() + "/ResidentFlash/FONTS/" + file,
                               std::filesystem::copy_options::overwrite_existing);
  }
#endif
}

inline LOGFONTW Logical(const char16_t* face, LONG height, LONG weight = 0, bool italic = false,
                        BYTE pitch = 0) {
  LOGFONTW f{};
  f.lfHeight = height;
  f.lfWeight = weight;
  f.lfItalic = italic ? 1 : 0;
  f.lfCharSet = DEFAULT_CHARSET;
  f.lfPitchAndFamily = pitch;
  std::u16string name(face);
  std::copy(name.begin(), name.end(), f.lfFaceName);
  return f;
}

inline HFONT MakeFont(const LOGFONTW& logical) { return CreateFontIndirectW(&logical); }

// A memory context with a white one-bit top-down bitmap selected.
class MonoPage {
 public:
  MonoPage(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[2];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = -height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    void* bits = nullptr;
    bitmap_ =
        CreateDIBSection(dc_, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<BYTE*>(bits);
    old_ = SelectObject(dc_, bitmap_);
    pitch_ = ((width + 31) / 32) * 4;
    std::fill(bits_, bits_ + pitch_ * height, BYTE{0xFF});
  }
  ~MonoPage() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC Dc() const { return dc_; }
  BYTE* Bits() const { return bits_; }
  int Pitch() const { return pitch_; }
  bool Black(int x, int y) const { return (bits_[y * pitch_ + x / 8] & (0x80 >> (x % 8))) == 0; }
  int BlackCount() const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) n += Black(x, y) ? 1 : 0;
    return n;
  }
  // The box around the black pixels: {left, top, right, bottom} (exclusive),
  // all zero when there are none.
  RECT BlackBox() const {
    RECT box{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (Black(x, y)) {
          box.left = std::min<LONG>(box.left, x);
          box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1);
          box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    if (box.right == 0) box = RECT{0, 0, 0, 0};
    return box;
  }
  std::vector<BYTE> Snapshot() const { return std::vector<BYTE>(bits_, bits_ + pitch_ * height_); }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  int width_, height_;
  int pitch_ = 0;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  BYTE* bits_ = nullptr;
};

// Draws text with a font made from `logical` (left, top, transparent).
inline void DrawPiece(MonoPage& page, const LOGFONTW& logical, std::u16string_view text, int x, int y,
                      UINT align = TA_LEFT | TA_TOP) {
  HFONT font = CreateFontIndirectW(&logical);
  ASSERT_NE(font, nullptr);
  HGDIOBJ old = SelectObject(page.Dc(), font);
  SetBkMode(page.Dc(), TRANSPARENT);
  SetTextAlign(page.Dc(), align);
  ASSERT_TRUE(ExtTextOutW(page.Dc(), x, y, 0, nullptr, text.data(), static_cast<UINT>(text.size()), nullptr));
  SelectObject(page.Dc(), old);
  DeleteObject(font);
}

// A text drawn at the top left of a white one-bit cell as large as its
// extent: which pixels of the cell are ink, row by row (empty when the text
// has no extent).
struct TextInk {
  int width = 0;
  int height = 0;
  std::vector<bool> ink;
  int InkCount() const { return static_cast<int>(std::count(ink.begin(), ink.end(), true)); }
};

inline TextInk RenderInk(const LOGFONTW& logical, std::u16string_view text) {
  TextInk r;
  {
    MonoPage probe(1, 1);
    HFONT font = CreateFontIndirectW(&logical);
    HGDIOBJ old = SelectObject(probe.Dc(), font);
    SIZE size{};
    GetTextExtentPoint32W(probe.Dc(), text.data(), static_cast<int>(text.size()), &size);
    SelectObject(probe.Dc(), old);
    DeleteObject(font);
    r.width = size.cx;
    r.height = size.cy;
  }
  if (r.width <= 0 || r.height <= 0) return TextInk{};
  MonoPage page(r.width, r.height);
  DrawPiece(page, logical, text, 0, 0);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) r.ink.push_back(page.Black(x, y));
  return r;
}

// A text as the status screen draws it: Tahoma made from the system font,
// `heightDelta` pixels lower (0 for the status font, +5 for the title font).
inline TextInk RenderScreenText(std::u16string_view text, int heightDelta) {
  MonoPage probe(1, 1);
  HGDIOBJ old = SelectObject(probe.Dc(), GetStockObject(SYSTEM_FONT));
  TEXTMETRICW system{};
  GetTextMetricsW(probe.Dc(), &system);
  SelectObject(probe.Dc(), old);
  LOGFONTW logical{};
  logical.lfHeight = -system.tmHeight + heightDelta;
  logical.lfWeight = system.tmWeight;
  logical.lfCharSet = system.tmCharSet;
  logical.lfPitchAndFamily = static_cast<BYTE>((system.tmPitchAndFamily & 0xF0) | 1);
  std::u16string(u"Tahoma").copy(logical.lfFaceName, 6);
  return RenderInk(logical, text);
}

}  // namespace ce::testing
