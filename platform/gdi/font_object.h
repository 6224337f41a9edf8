// A logical font (kind Font): the LOGFONT it was made from, the face
// instance it resolved to and the text metrics it reports.
#pragma once

#include <memory>

#include "platform/gdi/font_instance.h"
#include "platform/gdi/gdi_object.h"
#include "platform/gdi/gdi_text.h"

namespace ce::gdi {

class FontObject final : public GdiObject {
 public:
  // Resolves the face (under FontLock()); nullptr when the device has no
  // font to draw with.
  static std::shared_ptr<FontObject> Create(const LOGFONTW& logical);

  ObjectKind Kind() const override { return ObjectKind::Font; }
  const LOGFONTW& Logical() const { return logical_; }
  const TEXTMETRICW& Metrics() const { return metrics_; }
  FontInstance& Instance() const { return *instance_; }
  bool Underline() const { return logical_.lfUnderline != 0; }
  bool StrikeOut() const { return logical_.lfStrikeOut != 0; }
  // False only for the stand-in system font of a device without fonts.
  bool Usable() const { return instance_ != nullptr; }

 private:
  static std::shared_ptr<FontObject> Make(const LOGFONTW& logical);

  LOGFONTW logical_{};
  TEXTMETRICW metrics_{};
  std::shared_ptr<FontInstance> instance_;
};

// The stock system font (SYSTEM_FONT): the font every context starts with.
HGDIOBJ StockSystemFont();
// The same handle once it exists, else nullptr (reads no fonts).
HGDIOBJ StockSystemFontIfMade();
std::shared_ptr<FontObject> SystemFontObject();
// The logical font of the system font: cell height 13 of "System" (so that
// the status screen's smaller font, 5 pixels less, fits its 11-pixel menu
// lines and the clock its 38 pixels).
LOGFONTW SystemLogicalFont();

}  // namespace ce::gdi
