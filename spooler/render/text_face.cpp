/*
 * Turns text attributes into a selected GDI font, then measures and draws with it. The constructor
 * builds the font through LogicalFont, selects it and keeps its metrics, which Advance reads.
 * Measure and Draw ask the drawing context itself, so the face must still be the selected one when
 * they run.
 */
#include "spooler/render/text_face.h"

#include <algorithm>

#include "spooler/render/page_surface.h"

namespace spooler {

const char16_t* TypefaceName(int typeface) {
  switch (typeface) {
    case kTypefaceTahoma:
      return u"Tahoma";
    case kTypefaceMyCourier:
      return u"My Courier New";
    case kTypefaceImpact:
      return u"Impact";
    default:
      return u"Times New Roman";
  }
}

ce::LOGFONTW LogicalFont(const TextAttributes& attributes) {
  ce::LOGFONTW font{};
  switch (attributes.pitch) {
    case 0:
    case 10:
    case 17:
    case 20:
      font.lfHeight = 36;
      break;
    case 12:
      font.lfHeight = 32;
      break;
    default:
      font.lfHeight = attributes.pitch;
      break;
  }
  font.lfWeight = attributes.bold ? ce::FW_BOLD : ce::FW_DONTCARE;
  if (attributes.condensed) {
    font.lfHeight -= 12;
    font.lfWeight = ce::FW_DONTCARE;
  }
  // Comes after the condensed step, so double width decides the weight: both together at pitch 10
  // give 36 - 12 = 24 dots, bold.
  if (attributes.doubleWidth) font.lfWeight = ce::FW_BOLD;
  if (attributes.doubleHeight) font.lfHeight += 8;
  font.lfItalic = attributes.italic ? 1 : 0;
  font.lfUnderline = attributes.underline ? 1 : 0;
  font.lfStrikeOut = attributes.doubleStrike ? 1 : 0;
  font.lfCharSet = ce::DEFAULT_CHARSET;

  const std::u16string_view name = TypefaceName(attributes.Typeface());
  // The copy carries no terminator; the zeroed structure supplies it.
  std::copy(name.begin(), name.end(), font.lfFaceName);
  return font;
}

TextFace::TextFace(ce::HDC dc, const TextAttributes& attributes, JobContext& job) : dc_(dc) {
  job.typeface = attributes.Typeface();
  if (job.typeface == kTypefaceMyCourier) job.attributes.proportional = 1;

  const ce::LOGFONTW logical = LogicalFont(attributes);
  font_ = ce::CreateFontIndirectW(&logical);
  if (font_ != nullptr) previous_ = ce::SelectObject(dc_, font_);
  // A transparent background keeps the descenders of the line above, since 36-dot cells on 28-row
  // lines overlap by 8 rows.
  ce::SetBkMode(dc_, ce::TRANSPARENT);
  ce::SetTextAlign(dc_, 0);
  if (!ce::GetTextMetricsW(dc_, &metrics_)) metrics_ = ce::TEXTMETRICW{};
}

TextFace::~TextFace() {
  // GDI does not delete a font that is still selected, so the old one goes back first.
  if (previous_ != nullptr) ce::SelectObject(dc_, previous_);
  if (font_ != nullptr) ce::DeleteObject(font_);
}

int TextFace::Advance(std::uint8_t proportional) const {
  const int average = metrics_.tmAveCharWidth;
  // Multiplying before dividing keeps the fraction: an average of 12 gives 564 / 36 = 15.
  return proportional == 1 ? average : average * 47 / 36;
}

int TextFace::Measure(std::u16string_view text) const {
  ce::SIZE size{};
  if (text.empty()) return 0;
  // With no fit count requested the limit of 0 is ignored, and the size covers the whole text.
  if (!ce::GetTextExtentExPointW(dc_, text.data(), static_cast<int>(text.size()), 0, nullptr, nullptr,
                                 &size)) {
    return 0;
  }
  return size.cx;
}

void TextFace::Draw(int x, int y, std::u16string_view text) const {
  // Text that starts a page width past the right edge cannot reach the
  // paper; positions that far out (ESC \\ has no limit) are not drawn.
  if (text.empty() || x >= 2 * kPageWidth) return;
  // No options: the rectangle goes along as the device's text calls pass
  // it, and does not clip.
  const ce::RECT rect{x, y, kPageWidth, y + 20};
  ce::ExtTextOutW(dc_, x, y, 0, &rect, text.data(), static_cast<ce::UINT>(text.size()), nullptr);
}

}  // namespace spooler
