#include "spooler/render/font_installation.h"

namespace spooler {

void installFonts() {
  // FIXME: copy myCOUR.ttf, PrecisionID C128 14 DEMO.ttf, v200011_.ttf and
  // v100009_.ttf to "\Windows\FONTS", AddFontResource each and broadcast
  // WM_FONTCHANGE.
}

}  // namespace spooler
