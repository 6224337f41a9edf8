// The font a piece of text is drawn with: chosen from the text attributes of
// the job (or of a buffered line piece), made, and selected into the page
// memory's drawing context for as long as the piece is measured and drawn.
//
// Heights and widths are dots of the page memory. The line height of a face
// is (cell height + external leading) in 1/576 inch, while text rows are
// counted at 384 per inch: a line of a 36-dot face advances 28 rows.
#pragma once

#include <string_view>

#include "platform/gdi/gdi.h"
#include "spooler/render/job_context.h"

namespace spooler {

// The face name of a typeface of the text language (ESC t).
const char16_t* TypefaceName(int typeface);

// The logical font of the attributes: the height follows the pitch (36 for
// 10, 17 and 20 cpi, 32 for 12, else the pitch itself as a custom size);
// condensed is 12 dots lower and never bold, double width is drawn bold,
// double height is 8 dots higher, and double strike is the strike-out flag.
ce::LOGFONTW LogicalFont(const TextAttributes& attributes);

// A font made from the attributes and selected into `dc` until the object
// goes (the previous font is selected back, then the font deleted). Making
// it records the typeface in the job and, for My Courier New, switches the
// job to proportional advances for good.
class TextFace {
 public:
  TextFace(ce::HDC dc, const TextAttributes& attributes, JobContext& job);
  ~TextFace();
  TextFace(const TextFace&) = delete;
  TextFace& operator=(const TextFace&) = delete;

  const ce::TEXTMETRICW& Metrics() const { return metrics_; }
  // The line height in inches (cell height and external leading at 576 per
  // inch).
  float LineHeight() const { return float(metrics_.tmHeight + metrics_.tmExternalLeading) / 576.0f; }
  // The step of the position per character: the average width, or 47/36 of
  // it while the job's spacing is not proportional.
  int Advance(std::uint8_t proportional) const;
  // Width in dots of the text as it is drawn.
  int Measure(std::u16string_view text) const;
  // Draws the text black with its cell's top left corner at (x, y).
  void Draw(int x, int y, std::u16string_view text) const;

 private:
  ce::HDC dc_ = nullptr;
  ce::HFONT font_ = nullptr;
  ce::HGDIOBJ previous_ = nullptr;
  ce::TEXTMETRICW metrics_{};
};

}  // namespace spooler
