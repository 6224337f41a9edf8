// The font and text calls: argument checks and translation to the font
// catalog, the face instances and the paint canvas.
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "platform/gdi/brush_pen.h"
#include "platform/gdi/font_object.h"
#include "platform/gdi/gdi_text.h"
#include "platform/gdi/paint_canvas.h"
#include "platform/kernel/kernel.h"

namespace ce {

using gdi::DeviceContext;
using gdi::FontObject;

namespace {

// Measures and draws text on device contexts, and creates, adds, removes and lists fonts.
// Measuring and drawing follow one path: resolve the handle, lock the context, take its selected
// font, take FontLock, then turn the UTF-16 text into code points and one advance per code unit.
// The context's mutex comes before FontLock in both, and new code must keep that order to avoid a
// deadlock. The font catalog is shared, so adding, removing and listing hold FontLock too.
std::shared_ptr<DeviceContext> ContextOf(HDC dc) { return gdi::ContextOfHandle(dc); }

// The selected font of a context that can be drawn with; nullptr (last
// error set) when the device has no fonts.
std::shared_ptr<FontObject> UsableFont(const DeviceContext& dc) {
  // Callers hold the context's mutex while the selection is read; the shared pointer then keeps
  // the font alive for the rest of the call.
  auto font = gdi::SelectedFont(dc);
  if (font == nullptr || !font->Usable()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return font;
}

// Room for one value per code unit of a text: on the stack for the short
// texts of the device, allocated for longer ones.
template <typename T>
class PerUnit {
 public:
  explicit PerUnit(std::size_t count) {
    // 256 units still use the array inside the object; 257 move to the vector.
    if (count > kOnStack) {
      large_.resize(count);
      data_ = large_.data();
    }
  }
  // data_ may point into the object itself, so a copied pointer would refer to the other object's
  // array.
  PerUnit(const PerUnit&) = delete;
  PerUnit& operator=(const PerUnit&) = delete;
  T* data() { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }

 private:
  static constexpr std::size_t kOnStack = 256;
  // Left uninitialised, so elements must be written before they are read.
  T small_[kOnStack];
  std::vector<T> large_;
  T* data_ = small_;
};

// The advance of each code unit of the text (0 for the second unit of a
// surrogate pair), in the font or as `dx` gives them.
void Advances(FontObject& font, const char32_t* points, std::size_t count, const INT* dx, int* advances) {
  // The caller's array needs an entry for every code unit, the second of a surrogate pair
  // included.
  if (dx != nullptr) {
    std::copy(dx, dx + count, advances);
    return;
  }
  gdi::FontInstance& instance = font.Instance();
  for (std::size_t i = 0; i < count; ++i) advances[i] = instance.Advance(points[i]);
}

}  // namespace

HFONT CreateFontIndirectW(const LOGFONTW* logical) {
  if (logical == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto font = FontObject::Create(*logical);
  if (font == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HFONT>(gdi::AddObject(std::move(font)));
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  auto context = ContextOf(dc);
  if (context == nullptr) return FALSE;
  if (metrics == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(context->mutex);
  auto font = UsableFont(*context);
  if (font == nullptr) return FALSE;
  *metrics = font->Metrics();
  return TRUE;
}

BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* dx, SIZE* size) {
  auto context = ContextOf(dc);
  if (context == nullptr) return FALSE;
  // A null text is accepted with a count of 0 and measures as width 0 with the font's height.
  if (count < 0 || (text == nullptr && count > 0) || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(context->mutex);
  auto font = UsableFont(*context);
  if (font == nullptr) return FALSE;
  std::lock_guard fontLock(gdi::FontLock());
  const auto units = static_cast<std::size_t>(count);
  PerUnit<char32_t> points(units);
  PerUnit<int> advances(units);
  gdi::CodePointsOf(text, units, points.data());
  Advances(*font, points.data(), units, nullptr, advances.data());
  int extent = 0;
  int fitting = 0;
  bool fittingEnded = false;
  for (int i = 0; i < count; ++i) {
    extent += advances[static_cast<std::size_t>(i)];
    // Receives running totals, whereas the dx of ExtTextOutW holds single advances. Advances 10,
    // 12, 8 with maxExtent 25 give dx 10, 22, 30, a fit of 2 and a width of 30.
    if (dx != nullptr) dx[i] = extent;
    if (!fittingEnded && extent <= maxExtent) {
      fitting = i + 1;
    } else {
      // Once a unit does not fit, none after it counts, so fit is always the length of an unbroken
      // start of the text.
      fittingEnded = true;
    }
  }
  if (fit != nullptr) *fit = fitting;
  size->cx = extent;
  size->cy = font->Metrics().tmHeight;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  // The limit of 0 affects only the fit count, which is not asked for; the size covers the whole
  // text.
  return GetTextExtentExPointW(dc, text, count, 0, nullptr, nullptr, size);
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const INT* dx) {
  auto context = ContextOf(dc);
  if (context == nullptr) return FALSE;
  if ((text == nullptr && count > 0) || count > 0x10000 ||
      ((options & (ETO_OPAQUE | ETO_CLIPPED)) != 0 && rect == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(context->mutex);
  auto font = UsableFont(*context);
  if (font == nullptr) return FALSE;
  gdi::PaintCanvas canvas = gdi::PaintCanvas::Of(*context);
  RECT clip = canvas.Bounds();
  if ((options & ETO_CLIPPED) != 0) clip = gdi::Intersection(clip, *rect);
  // Depends on the option alone, not on bkMode, and precedes the return for empty text, so a call
  // without text can simply fill a rectangle.
  if ((options & ETO_OPAQUE) != 0) canvas.Fill(gdi::Intersection(*rect, clip), context->bkColour);
  if (count == 0) return TRUE;

  std::lock_guard fontLock(gdi::FontLock());
  gdi::FontInstance& instance = font->Instance();
  const TEXTMETRICW& metrics = font->Metrics();
  PerUnit<char32_t> points(count);
  PerUnit<int> advances(count);
  gdi::CodePointsOf(text, count, points.data());
  Advances(*font, points.data(), count, dx, advances.data());
  int width = 0;
  for (std::size_t i = 0; i < count; ++i) width += advances[i];

  const UINT align = context->textAlign;
  int left = x;
  // TA_CENTER contains the TA_RIGHT bit, so it is compared in full and tested first. With x 288
  // and width 100, centred text starts at 238 and right-aligned text at 188.
  if ((align & TA_CENTER) == TA_CENTER) {
    left = x - width / 2;
  } else if ((align & TA_RIGHT) != 0) {
    left = x - width;
  }
  int baseline = y + metrics.tmAscent;
  // TA_BASELINE likewise contains the TA_BOTTOM bit. With y 60, ascent 26 and descent 6, the
  // baseline is 86 for top, 60 for baseline and 54 for bottom alignment.
  if ((align & TA_BASELINE) == TA_BASELINE) {
    baseline = y;
  } else if ((align & TA_BOTTOM) != 0) {
    baseline = y - metrics.tmDescent;
  }
  const int top = baseline - metrics.tmAscent;

  // The cell is filled before the glyphs, which it would otherwise cover.
  if (context->bkMode == OPAQUE) {
    canvas.Fill(gdi::Intersection(RECT{left, top, left + width, top + metrics.tmHeight}, clip),
                context->bkColour);
  }
  int pen = left;
  for (std::size_t i = 0; i < count; ++i) {
    // The second unit of a surrogate pair has no glyph, but the pen still moves by its advance,
    // which dx may make non-zero.
    if (points[i] != gdi::kNoCharacter) {
      canvas.DrawGlyph(instance.GlyphOf(points[i]), pen, baseline, context->textColour, clip);
    }
    pen += advances[i];
  }
  // Drawn as one bar over the summed advances, so the line also runs under blanks.
  if (font->Underline()) {
    const int lineTop = baseline + instance.UnderlineOffset();
    canvas.Fill(
        gdi::Intersection(RECT{left, lineTop, left + width, lineTop + instance.UnderlineThickness()}, clip),
        context->textColour);
  }
  if (font->StrikeOut()) {
    const int lineTop = baseline - instance.StrikeOutOffset();
    canvas.Fill(
        gdi::Intersection(RECT{left, lineTop, left + width, lineTop + instance.StrikeOutThickness()}, clip),
        context->textColour);
  }
  return TRUE;
}

int AddFontResourceW(LPCWSTR devicePath) {
  if (devicePath == nullptr || devicePath[0] == u'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(gdi::FontLock());
  const int added = gdi::FontCatalog::Current().Add(devicePath);
  if (added == 0) SetLastError(ERROR_FILE_NOT_FOUND);
  return added;
}

BOOL RemoveFontResourceW(LPCWSTR devicePath) {
  if (devicePath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(gdi::FontLock());
  if (!gdi::FontCatalog::Current().Remove(devicePath)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

int EnumFontFamiliesW(HDC dc, LPCWSTR family, FONTENUMPROCW proc, LPARAM data) {
  // The context is only checked for validity; the list comes from the catalog, whatever the
  // device.
  if (ContextOf(dc) == nullptr) return 0;
  if (proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Collect first, call after: the callback may create fonts or draw.
  struct Entry {
    LOGFONTW logical;
    TEXTMETRICW metrics;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard lock(gdi::FontLock());
    const std::u16string wanted = family != nullptr ? gdi::FoldFaceName(family) : std::u16string();
    std::set<std::u16string> seen;
    for (const auto& face : gdi::FontCatalog::Current().Faces()) {
      const std::u16string folded = gdi::FoldFaceName(face->Family());
      // With a family name, every face of that family is listed; without one, only the first face
      // met of each family.
      if (family != nullptr ? folded != wanted : !seen.insert(folded).second) continue;
      Entry entry{};
      entry.logical.lfHeight = 16;
      entry.logical.lfWeight = face->Weight();
      entry.logical.lfItalic = face->Italic() ? 1 : 0;
      entry.logical.lfCharSet = ANSI_CHARSET;
      entry.logical.lfPitchAndFamily =
          static_cast<BYTE>(face->FamilyKind() | (face->FixedPitch() ? FIXED_PITCH : VARIABLE_PITCH));
      // Longer names are cut to LF_FACESIZE - 1 units; the zeroed entry supplies the terminator.
      const std::size_t n = std::min<std::size_t>(face->Family().size(), LF_FACESIZE - 1);
      std::copy(face->Family().begin(), face->Family().begin() + static_cast<std::ptrdiff_t>(n),
                entry.logical.lfFaceName);
      auto instance = gdi::FontInstance::Get(gdi::FaceChoice{face, false, false}, gdi::FontSize{16, 0});
      // Without an instance the metrics stay zero, apart from the weight and italic flag set below
      // from the face.
      if (instance != nullptr) entry.metrics = instance->Metrics();
      entry.metrics.tmWeight = face->Weight();
      entry.metrics.tmItalic = entry.logical.lfItalic;
      entries.push_back(entry);
    }
  }
  int result = 0;
  for (const Entry& entry : entries) {
    // FontLock has been released here, so the callback can call back into the font functions.
    // Returning 0 stops the listing; the last value returned is the result, or 0 if nothing
    // matched.
    result = proc(&entry.logical, &entry.metrics, TRUETYPE_FONTTYPE, data);
    if (result == 0) break;
  }
  return result;
}

}  // namespace ce
