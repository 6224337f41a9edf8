// A face at one size: its text metrics, its glyphs as one-bit masks (made
// once and kept), and the lines of underline and strike-out.
//
// Instances are shared: every logical font that resolves to the same face,
// size and synthetic style uses one instance (FontInstance::Get), so that a
// font created and deleted for every piece of text costs a cache look-up.
// Call everything under FontLock().
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/gdi/font_catalog.h"
#include "platform/gdi/gdi_text.h"

namespace ce::gdi {

// Zero bytes after a glyph's last row, so that a row can be read as one
// 64-bit word wherever it starts.
inline constexpr std::size_t kGlyphPadding = 8;

// One glyph: a one-bit mask (MSB first, `pitch` bytes a row, then
// kGlyphPadding zero bytes) placed with its top-left corner at
// (pen x + left, baseline − top).
struct Glyph {
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  int pitch = 0;
  int advance = 0;
  std::vector<std::uint8_t> bits;
};

struct FontSize {
  LONG height = 0;  // as in LOGFONT
  LONG width = 0;
  bool operator==(const FontSize&) const = default;
};

class FontInstance {
 public:
  // The shared instance for the face, size and synthetic style; nullptr when
  // FreeType cannot size the face.
  static std::shared_ptr<FontInstance> Get(const FaceChoice& choice, FontSize size);
  ~FontInstance();
  FontInstance(const FontInstance&) = delete;
  FontInstance& operator=(const FontInstance&) = delete;

  // Metrics of the face at this size; the style fields (weight, italic,
  // underline, strike-out, character set) are the logical font's business.
  const TEXTMETRICW& Metrics() const { return metrics_; }
  const FaceChoice& Choice() const { return choice_; }
  const Glyph& GlyphOf(char32_t c);
  int Advance(char32_t c) { return GlyphOf(c).advance; }

  // Distance of the underline's top below the baseline and of the
  // strike-out's top above it, and their thickness, in pixels.
  int UnderlineOffset() const { return underlineOffset_; }
  int UnderlineThickness() const { return underlineThickness_; }
  int StrikeOutOffset() const { return strikeOutOffset_; }
  int StrikeOutThickness() const { return strikeOutThickness_; }

  // Number of instances alive in the cache (for tests and benchmarks).
  static std::size_t CachedCount();

 private:
  FontInstance() = default;
  bool Initialise();
  Glyph Render(char32_t c);

  FaceChoice choice_;
  FontSize size_;
  FT_Size ftSize_ = nullptr;
  int ppem_ = 0;
  int emboldenPixels_ = 0;
  TEXTMETRICW metrics_{};
  int underlineOffset_ = 0;
  int underlineThickness_ = 1;
  int strikeOutOffset_ = 0;
  int strikeOutThickness_ = 1;
  std::unordered_map<char32_t, Glyph> glyphs_;
  // The glyphs of the characters below U+0480 (Latin and Cyrillic) found by
  // index, pointing into glyphs_ (whose elements stay where they are).
  static constexpr char32_t kDirectGlyphs = 0x480;
  std::vector<const Glyph*> direct_;
};

// Decodes UTF-16 into one entry per code unit, so that indices stay those
// of the text: a surrogate pair gives its character at the first unit and
// kNoCharacter (no glyph, no advance) at the second.
inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;
void CodePointsOf(const char16_t* text, std::size_t count, char32_t* points);

}  // namespace ce::gdi
