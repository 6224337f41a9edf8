// Fonts and text of the graphics system: logical fonts on FreeType, text
// metrics and extents, text drawing, and the fonts a program adds.
//
// A logical font names a face by family; it is matched among the system
// fonts (the TrueType files in "\Windows" and "\Windows\Fonts", read once
// per process) and the files added with AddFontResourceW. A face the device
// lacks goes through the substitution table in the registry
// (HKLM\System\GDI\FontSubstitutes: value name = face asked for, REG_SZ data
// = family used), else falls back by pitch and family. A face without a
// bold or italic file is made bold or slanted. Text is drawn without
// anti-aliasing; on one-bit surfaces a light colour sets bits (white) and a
// dark one clears them (black).
//
// Where this differs from the device's GDI: fonts added with
// AddFontResourceW are known to the calling process only (each process has
// its own GDI), escapement and orientation are not drawn, and TA_UPDATECP is
// ignored.
#pragma once

#include "platform/base/ce_types.h"
#include "platform/gdi/gdi.h"

namespace ce {

struct HFONT__;
using HFONT = HFONT__*;

inline constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
  LONG lfHeight;  // < 0: character height, > 0: cell height, 0: default
  LONG lfWidth;   // average character width, 0: by the aspect of the face
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;  // 0 or 400 normal, >= 600 bold
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

// Weights.
inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_SEMIBOLD = 600;
inline constexpr LONG FW_BOLD = 700;

// Character sets.
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE SYMBOL_CHARSET = 2;
inline constexpr BYTE RUSSIAN_CHARSET = 204;
inline constexpr BYTE OEM_CHARSET = 255;

// Pitch and family (LOGFONT) and the pitch bits of TEXTMETRIC.
inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;
inline constexpr BYTE FF_DONTCARE = 0x00;
inline constexpr BYTE FF_ROMAN = 0x10;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE FF_MODERN = 0x30;
inline constexpr BYTE FF_SCRIPT = 0x40;
inline constexpr BYTE FF_DECORATIVE = 0x50;
// Set for a variable-pitch font (the name is the platform's).
inline constexpr BYTE TMPF_FIXED_PITCH = 0x01;
inline constexpr BYTE TMPF_VECTOR = 0x02;
inline constexpr BYTE TMPF_TRUETYPE = 0x04;
inline constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;

// ExtTextOut options.
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;

// Sent by a program to every top-level window after it added or removed a
// font.
inline constexpr UINT WM_FONTCHANGE = 0x001D;

// A logical font; nullptr with the last error for a bad argument. The face
// is resolved when the font is created; creating and deleting the same font
// again is cheap (faces, sizes and glyphs are cached inside the GDI).
HFONT CreateFontIndirectW(const LOGFONTW* font);
inline HFONT CreateFontIndirect(const LOGFONTW* font) { return CreateFontIndirectW(font); }

// Metrics of the font selected into the context (the system font until
// another is selected).
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
inline BOOL GetTextMetrics(HDC dc, TEXTMETRICW* metrics) { return GetTextMetricsW(dc, metrics); }

// Width (the sum of the characters' advances) and height (the cell height)
// of the text in the selected font. GetTextExtentExPointW also tells how many
// characters fit in `maxExtent` (when `fit` is given) and the extent up to
// and including each character (when `dx` is given: `count` entries).
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* dx, SIZE* size);
inline BOOL GetTextExtentPoint32(HDC dc, LPCWSTR text, int count, SIZE* size) {
  return GetTextExtentPoint32W(dc, text, count, size);
}
inline BOOL GetTextExtentExPoint(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* dx,
                                 SIZE* size) {
  return GetTextExtentExPointW(dc, text, count, maxExtent, fit, dx, size);
}

// Draws the text at (x, y) as the context's text alignment places it
// (left, right or centred; top, baseline or bottom), in the text colour; in
// OPAQUE background mode the text's cell is filled with the background
// colour first. ETO_OPAQUE fills `rect` with the background colour, and
// ETO_CLIPPED keeps the drawing inside `rect`; without options `rect` does
// not clip. `dx`, when given, holds the advance of each character. Nothing
// is drawn outside the context's surface.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const INT* dx);
inline BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                       const INT* dx) {
  return ExtTextOutW(dc, x, y, options, rect, text, count, dx);
}

// Adds the faces of a font file (a device path) for this process; returns
// the number of faces added, 0 when the file cannot be read as a font.
// Adding a file again replaces its faces.
int AddFontResourceW(LPCWSTR devicePath);
inline int AddFontResource(LPCWSTR devicePath) { return AddFontResourceW(devicePath); }
// Removes the faces added from the file; fonts already created keep their
// face.
BOOL RemoveFontResourceW(LPCWSTR devicePath);
inline BOOL RemoveFontResource(LPCWSTR devicePath) { return RemoveFontResourceW(devicePath); }

// Calls `proc` once per family (or, with a family name, once per style of
// that family) with a logical font and its metrics; stops when `proc`
// returns 0. Returns the last value `proc` returned (0 when it was never
// called).
using FONTENUMPROCW = int (*)(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD fontType, LPARAM data);
int EnumFontFamiliesW(HDC dc, LPCWSTR family, FONTENUMPROCW proc, LPARAM data);
inline int EnumFontFamilies(HDC dc, LPCWSTR family, FONTENUMPROCW proc, LPARAM data) {
  return EnumFontFamiliesW(dc, family, proc, data);
}

}  // namespace ce
