// The printer fonts kept in the flash ("\ResidentFlash\FONTS"): copied into
// the system's font folder and registered at every start, so that the text
// and barcode renderers find their faces by name.
#pragma once

namespace spooler {

// The font files in the order they are installed.
inline constexpr const char16_t* kPrinterFontFiles[] = {
    u"myCOUR.ttf",                    // "My Courier New"
    u"PrecisionID C128 14 DEMO.ttf",  // Code 128
    u"v200011_.ttf",                  // EAN
    u"v100009_.ttf",                  // Code 39
};

// Copies the four printer fonts into "\Windows\FONTS" (replacing older
// copies), registers each with AddFontResource and tells every top-level
// window with WM_FONTCHANGE. A missing file leaves its face to the GDI's
// substitute; nothing is reported.
void installFonts();

}  // namespace spooler
