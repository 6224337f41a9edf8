/*
 * Sizes a chosen face, derives its Windows text metrics and turns characters into one-bit masks on
 * demand. Get clamps the request, looks in a process-wide map and on a miss builds an instance,
 * which is handed out only if Initialise succeeds; GlyphOf then renders a character at its first
 * use and keeps the mask. Instances of one face share its FT_Face but own an FT_Size each, so that
 * size must be activated before a glyph is loaded. Apart from the destructor nothing here takes
 * FontLock(), so callers must hold it.
 */
#include "platform/gdi/font_instance.h"

#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace ce::gdi {
namespace {

// Synthetic italic: the slant of the device's oblique faces (about 12°).
constexpr FT_Fixed kItalicShear = 0x0366A;
// Instances kept while no font uses them.
constexpr std::size_t kKeptUnused = 64;
// Glyphs kept per instance.
constexpr std::size_t kKeptGlyphs = 2048;
// Sizes beyond this are drawn at this size: large enough for any text on a
// 1152-row page, small enough that a wrong height cannot ask for huge glyphs.
constexpr LONG kMaxPixels = 1024;

using InstanceKey = std::tuple<const FontFace*, LONG, LONG, bool, bool>;

// The key holds a bare face pointer. The instance stored under it owns that face through choice_,
// so the address cannot be reused while the entry exists.
std::map<InstanceKey, std::shared_ptr<FontInstance>>& Instances() {
  static std::map<InstanceKey, std::shared_ptr<FontInstance>> instances;
  return instances;
}

// Erases in key order, not by age, and spares instances in use, so the map can stay above
// kKeptUnused. Get trims before it inserts, which leaves 65 entries when enough are unused.
void TrimCache() {
  auto& instances = Instances();
  if (instances.size() <= kKeptUnused) return;
  for (auto it = instances.begin(); it != instances.end() && instances.size() > kKeptUnused;) {
    // A count of one is the map's own reference. Erasing runs the destructor, which locks
    // FontLock() again; that works because the mutex is recursive.
    if (it->second.use_count() == 1) {
      it = instances.erase(it);
    } else {
      ++it;
    }
  }
}

LONG Scaled(long fontUnits, int ppem, int unitsPerEm) {
  return static_cast<LONG>(std::lround(static_cast<double>(fontUnits) * ppem / unitsPerEm));
}

}  // namespace

void CodePointsOf(const char16_t* text, std::size_t count, char32_t* points) {
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t c = text[i];
    points[i] = c;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate keeps its
      // own value.
      points[i] = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      points[++i] = kNoCharacter;
    }
  }
}

std::shared_ptr<FontInstance> FontInstance::Get(const FaceChoice& choice, FontSize size) {
  if (choice.face == nullptr) return nullptr;
  // Clamping comes before the key is built, so heights 3000 and 1024 share one instance, as do
  // widths 10 and -10.
  size.height = std::clamp<LONG>(size.height, -kMaxPixels, kMaxPixels);
  size.width = std::min<LONG>(std::labs(size.width), kMaxPixels);
  const InstanceKey key{choice.face.get(), size.height, size.width, choice.syntheticBold,
                        choice.syntheticItalic};
  auto& instances = Instances();
  if (auto it = instances.find(key); it != instances.end()) return it->second;
  std::shared_ptr<FontInstance> instance(new FontInstance());
  instance->choice_ = choice;
  instance->size_ = size;
  if (!instance->Initialise()) return nullptr;
  TrimCache();
  instances.emplace(key, instance);
  return instance;
}

std::size_t FontInstance::CachedCount() { return Instances().size(); }

// The last reference may go where the lock is not held, so it is taken here. choice_ is destroyed
// after this body, so the face is still open for FT_Done_Size.
FontInstance::~FontInstance() {
  if (ftSize_ == nullptr) return;
  std::lock_guard lock(FontLock());
  FT_Done_Size(ftSize_);
}

bool FontInstance::Initialise() {
  FT_Face face = choice_.face->Face();
  const int upem = face->units_per_EM != 0 ? face->units_per_EM : 2048;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  long winAscent = os2 != nullptr && os2->usWinAscent != 0 ? os2->usWinAscent : face->ascender;
  // usWinDescent counts downwards as positive, while FreeType's descender is negative below the
  // baseline, hence the sign.
  long winDescent = os2 != nullptr && (os2->usWinAscent != 0 || os2->usWinDescent != 0) ? os2->usWinDescent
                                                                                        : -face->descender;
  // The sum is a divisor below and must be positive.
  if (winAscent + winDescent <= 0) {
    winAscent = upem * 4 / 5;
    winDescent = upem / 5;
  }
  // A positive height is the cell (ascent + descent), a negative one the
  // character height (the em); 0 takes the default cell of 16 pixels.
  const LONG cell = size_.height == 0 ? 16 : size_.height;
  if (cell > 0) {
    // With 2048 units per em and a cell of 2320 units, height 36 gives 31.8, so 32 pixels per em.
    ppem_ = static_cast<int>(std::lround(static_cast<double>(cell) * upem / (winAscent + winDescent)));
  } else {
    ppem_ = static_cast<int>(-cell);
  }
  ppem_ = std::max(ppem_, 1);
  const long averageUnits =
      os2 != nullptr && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : face->max_advance_width / 2;
  int xPpem = ppem_;
  if (size_.width > 0) {
    // The width asked for is the average character width.
    xPpem =
        static_cast<int>(std::lround(static_cast<double>(size_.width) * upem / std::max(averageUnits, 1L)));
    xPpem = std::clamp(xPpem, 1, static_cast<int>(kMaxPixels) * 4);
  }
  // On failure the pointer is cleared for the destructor; if only the sizing below fails, the
  // destructor releases the size.
  if (FT_New_Size(face, &ftSize_) != 0) {
    ftSize_ = nullptr;
    return false;
  }
  FT_Activate_Size(ftSize_);
  if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(xPpem), static_cast<FT_UInt>(ppem_)) != 0) return false;
  // One pixel for each 32 of the em, rounded, and at least one: 32 gives 1, 48 gives 2.
  if (choice_.syntheticBold) emboldenPixels_ = std::max(1, (ppem_ + 16) / 32);

  TEXTMETRICW& m = metrics_;
  if (cell > 0) {
    m.tmHeight = cell;
    m.tmAscent =
        static_cast<LONG>(std::lround(static_cast<double>(cell) * winAscent / (winAscent + winDescent)));
    // Taking the remainder keeps ascent plus descent equal to the requested cell; rounding both
    // could miss it by a pixel.
    m.tmDescent = m.tmHeight - m.tmAscent;
  } else {
    m.tmAscent = Scaled(winAscent, ppem_, upem);
    m.tmDescent = Scaled(winDescent, ppem_, upem);
    m.tmHeight = m.tmAscent + m.tmDescent;
  }
  m.tmInternalLeading = std::max<LONG>(0, m.tmHeight - ppem_);
  if (hhea != nullptr) {
    const long lineUnits = hhea->Ascender - hhea->Descender + hhea->Line_Gap;
    m.tmExternalLeading = std::max<LONG>(0, Scaled(lineUnits - winAscent - winDescent, ppem_, upem));
  }
  m.tmAveCharWidth = size_.width > 0 ? size_.width : Scaled(averageUnits, xPpem, upem);
  m.tmMaxCharWidth = Scaled(face->max_advance_width, xPpem, upem);
  if (emboldenPixels_ > 0) {
    m.tmAveCharWidth += emboldenPixels_;
    m.tmMaxCharWidth += emboldenPixels_;
    m.tmOverhang = 0;
  }
  m.tmWeight = choice_.face->Weight();
  m.tmDigitizedAspectX = 96;
  m.tmDigitizedAspectY = 96;
  m.tmFirstChar = 0x20;
  m.tmLastChar = 0xFFFC;
  m.tmDefaultChar = 0x1F;
  m.tmBreakChar = 0x20;
  m.tmPitchAndFamily = static_cast<BYTE>(choice_.face->FamilyKind() | TMPF_TRUETYPE | TMPF_VECTOR |
                                         (choice_.face->FixedPitch() ? 0 : TMPF_FIXED_PITCH));
  m.tmCharSet = ANSI_CHARSET;

  underlineThickness_ = std::max(1, static_cast<int>(Scaled(face->underline_thickness, ppem_, upem)));
  // FreeType gives the centre of the underline, negative below the baseline; half the thickness
  // leads from there to its top.
  underlineOffset_ =
      std::max(1, static_cast<int>(Scaled(-face->underline_position, ppem_, upem)) - underlineThickness_ / 2);
  if (os2 != nullptr && os2->yStrikeoutSize > 0) {
    strikeOutThickness_ = std::max(1, static_cast<int>(Scaled(os2->yStrikeoutSize, ppem_, upem)));
    strikeOutOffset_ =
        static_cast<int>(Scaled(os2->yStrikeoutPosition, ppem_, upem)) + strikeOutThickness_ / 2;
  } else {
    strikeOutThickness_ = underlineThickness_;
    strikeOutOffset_ = m.tmAscent / 3 + strikeOutThickness_;
  }
  return true;
}

const Glyph& FontInstance::GlyphOf(char32_t c) {
  if (c < kDirectGlyphs && !direct_.empty() && direct_[c] != nullptr) return *direct_[c];
  if (auto it = glyphs_.find(c); it != glyphs_.end()) return it->second;
  // The device's texts use a few hundred characters; text that runs through
  // far more starts the cache afresh rather than growing it without bound.
  // A reference handed out before stays valid until the next call.
  if (glyphs_.size() >= kKeptGlyphs) {
    // Both go together, since direct_ points into glyphs_.
    glyphs_.clear();
    direct_.clear();
  }
  const Glyph& glyph = glyphs_.emplace(c, Render(c)).first->second;
  if (c < kDirectGlyphs) {
    if (direct_.empty()) direct_.assign(kDirectGlyphs, nullptr);
    direct_[c] = &glyph;
  }
  return glyph;
}

// A glyph that cannot be loaded comes back empty; one that loads but cannot be rendered keeps its
// advance, so the pen still moves. GlyphOf caches either result.
Glyph FontInstance::Render(char32_t c) {
  Glyph glyph;
  if (c == kNoCharacter) return glyph;
  FT_Face face = choice_.face->Face();
  FT_Activate_Size(ftSize_);
  const FT_UInt index = FT_Get_Char_Index(face, c);
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return glyph;
  FT_GlyphSlot slot = face->glyph;
  FT_Pos advance = slot->advance.x;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (emboldenPixels_ > 0) {
      FT_Outline_Embolden(&slot->outline, emboldenPixels_ * 64);
      advance += emboldenPixels_ * 64;
    }
    if (choice_.syntheticItalic) {
      // Moves each point right by about 0.21 of its height: 26 pixels up shifts 5.5, the baseline
      // stays put and the advance is unchanged.
      FT_Matrix shear{0x10000, kItalicShear, 0, 0x10000};
      FT_Outline_Transform(&slot->outline, &shear);
    }
  }
  // Rounds 26.6 fixed point to whole pixels: 1248 (19.5) becomes 20.
  glyph.advance = static_cast<int>((advance + 32) >> 6);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.rows = static_cast<int>(bitmap.rows);
  glyph.pitch = (glyph.width + 7) / 8;
  glyph.bits.assign(static_cast<std::size_t>(glyph.pitch) * glyph.rows + kGlyphPadding, 0);
  for (int y = 0; y < glyph.rows; ++y) {
    // FreeType's rows may be padded wider than ours, so they are copied one by one; a negative
    // pitch means the bottom row is stored first.
    const unsigned char* row = bitmap.pitch >= 0 ? bitmap.buffer + y * bitmap.pitch
                                                 : bitmap.buffer + (glyph.rows - 1 - y) * -bitmap.pitch;
    std::copy(row, row + glyph.pitch, glyph.bits.begin() + static_cast<std::ptrdiff_t>(y) * glyph.pitch);
  }
  return glyph;
}

}  // namespace ce::gdi
