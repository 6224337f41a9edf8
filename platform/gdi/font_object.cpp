#include "platform/gdi/font_object.h"

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <tuple>

namespace ce::gdi {
namespace {

// Face choices by (folded face name, bold, italic, pitch and family), valid
// for one generation of the catalog.
using ChoiceKey = std::tuple<std::u16string, bool, bool, BYTE>;
struct ChoiceCache {
  unsigned generation = ~0u;
  std::map<ChoiceKey, FaceChoice> choices;
};

FaceChoice ChooseFace(const LOGFONTW& logical, std::u16string_view name) {
  static ChoiceCache cache;
  FontCatalog& catalog = FontCatalog::Current();
  if (cache.generation != catalog.Generation()) {
    cache.choices.clear();
    cache.generation = catalog.Generation();
  }
  const bool bold = logical.lfWeight >= FW_SEMIBOLD;
  const bool italic = logical.lfItalic != 0;
  ChoiceKey key{FoldFaceName(name), bold, italic, logical.lfPitchAndFamily};
  if (auto it = cache.choices.find(key); it != cache.choices.end()) return it->second;
  FaceChoice choice = catalog.Match(name, bold, italic, logical.lfPitchAndFamily);
  if (cache.choices.size() > 256) cache.choices.clear();
  cache.choices.emplace(std::move(key), choice);
  return choice;
}

}  // namespace

namespace {

// The fonts made last, by their logical font (byte for byte) and the
// catalog's generation: a text layout makes the same few fonts for every
// piece of text, and a copy of a made one costs no face choice, instance
// look-up or metrics. Under FontLock().
struct MadeFont {
  LOGFONTW logical{};
  unsigned generation = 0;
  std::shared_ptr<FontObject> font;
};
constexpr std::size_t kMadeFonts = 16;

std::array<MadeFont, kMadeFonts>& MadeFonts() {
  static std::array<MadeFont, kMadeFonts> made;
  return made;
}

}  // namespace

std::shared_ptr<FontObject> FontObject::Create(const LOGFONTW& logical) {
  std::lock_guard lock(FontLock());
  const unsigned generation = FontCatalog::Current().Generation();
  auto& made = MadeFonts();
  for (const MadeFont& m : made) {
    if (m.font != nullptr && m.generation == generation &&
        std::memcmp(&m.logical, &logical, sizeof logical) == 0) {
      return std::make_shared<FontObject>(*m.font);
    }
  }
  auto font = Make(logical);
  if (font != nullptr) {
    static std::size_t next = 0;
    made[next] = MadeFont{logical, generation, font};
    next = (next + 1) % kMadeFonts;
  }
  return font;
}

std::shared_ptr<FontObject> FontObject::Make(const LOGFONTW& logical) {
  std::size_t length = 0;
  while (length < LF_FACESIZE && logical.lfFaceName[length] != u'\0') ++length;
  FaceChoice choice = ChooseFace(logical, std::u16string_view(logical.lfFaceName, length));
  auto instance = FontInstance::Get(choice, FontSize{logical.lfHeight, logical.lfWidth});
  if (instance == nullptr) return nullptr;
  auto font = std::make_shared<FontObject>();
  font->logical_ = logical;
  font->logical_.lfFaceName[LF_FACESIZE - 1] = u'\0';
  font->instance_ = std::move(instance);
  TEXTMETRICW& m = font->metrics_;
  m = font->instance_->Metrics();
  if (logical.lfWeight != FW_DONTCARE) {
    m.tmWeight = logical.lfWeight;
  } else if (choice.face->Bold()) {
    m.tmWeight = FW_BOLD;
  }
  m.tmItalic = logical.lfItalic != 0 || choice.face->Italic() ? 1 : 0;
  m.tmUnderlined = logical.lfUnderline != 0 ? 1 : 0;
  m.tmStruckOut = logical.lfStrikeOut != 0 ? 1 : 0;
  m.tmCharSet = logical.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : logical.lfCharSet;
  return font;
}

LOGFONTW SystemLogicalFont() {
  LOGFONTW logical{};
  logical.lfHeight = 13;
  logical.lfWeight = FW_NORMAL;
  logical.lfCharSet = ANSI_CHARSET;
  logical.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  const char16_t name[] = u"System";
  std::copy(std::begin(name), std::end(name), logical.lfFaceName);
  return logical;
}

namespace {
struct StockFont {
  HGDIOBJ handle = nullptr;
  std::shared_ptr<FontObject> font;
  unsigned generation = ~0u;
};

StockFont& TheSystemFont() {
  static StockFont stock;
  std::lock_guard lock(FontLock());
  // The system font follows the device's fonts: rebuilt for a new device
  // root (the handle stays the same).
  const unsigned generation = FontCatalog::Current().Generation();
  if (stock.font == nullptr || stock.generation != generation) {
    auto font = FontObject::Create(SystemLogicalFont());
    if (font != nullptr) stock.font = font;
    stock.generation = generation;
  }
  if (stock.handle == nullptr) {
    // The handle names a forwarding object so that it survives rebuilding.
    stock.handle = AddObject(stock.font != nullptr ? std::static_pointer_cast<GdiObject>(stock.font)
                                                   : std::make_shared<FontObject>());
  }
  return stock;
}
}  // namespace

namespace {
std::atomic<HGDIOBJ> g_systemFontHandle{nullptr};
}  // namespace

HGDIOBJ StockSystemFont() {
  HGDIOBJ handle = TheSystemFont().handle;
  g_systemFontHandle = handle;
  return handle;
}

HGDIOBJ StockSystemFontIfMade() { return g_systemFontHandle; }

std::shared_ptr<FontObject> SystemFontObject() { return TheSystemFont().font; }

}  // namespace ce::gdi
