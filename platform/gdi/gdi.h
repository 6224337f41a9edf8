// The graphics system: drawing contexts, GDI objects and printer documents.
//
// Drawing contexts (HDC) come in kinds that share one model: a context draws
// into a one-bit surface (a bitmap view) and holds its selected objects and
// text state. A memory context draws into the bitmap selected into it, a
// printer context into its page, which the printer driver is handed at the
// end of each page. A set bit is white and a cleared bit black on every
// one-bit surface.
//
// Where this differs from the device's GDI: only one-bit surfaces are drawn
// on; a one-bit source is copied bit for bit onto them (its colour table is
// not consulted); 4-, 8- and 24-bit sources are thresholded at mid-grey
// without dithering (dib_convert.h).
#pragma once

#include "platform/base/ce_types.h"
#include "platform/gdi/winddi.h"

namespace ce {

struct HDC__;
using HDC = HDC__*;
using HGDIOBJ = void*;
using HBITMAP = void*;
using COLORREF = DWORD;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows stored bottom-up
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

struct DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;
inline constexpr int SP_ERROR = -1;
inline constexpr int GDI_ERROR = -1;

// Raster operations.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

// GetDeviceCaps indices.
inline constexpr int TECHNOLOGY = 2;
inline constexpr int HORZSIZE = 4;
inline constexpr int VERTSIZE = 6;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int NUMCOLORS = 24;
inline constexpr int RASTERCAPS = 38;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;
inline constexpr int PHYSICALOFFSETX = 112;
inline constexpr int PHYSICALOFFSETY = 113;
inline constexpr int DT_RASDISPLAY = 1;

// Text state.
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_UPDATECP = 1;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

// --- printer contexts ----------------------------------------------------------
// Loads the printer driver `driver` ("pagedrv.dll" is libPAGEDRV.so in the
// folder PLOVEN_BIN names), enables it and makes a context for its device on
// `port` ("LPT1:"). `device` may be nullptr; a null `mode` takes the
// driver's default mode. Returns nullptr with the last error set when the
// driver cannot be loaded or refuses the device.
HDC CreateDC(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode);
// Deletes any context; a printer context disables its driver's surface and
// device (which closes the port).
BOOL DeleteDC(HDC dc);

// Documents and pages of a printer context. Return > 0 on success, SP_ERROR
// (with the last error) when the driver refuses or the order is wrong.
// EndPage hands the whole page to the driver, which sends its lines; a page
// starts white. AbortDoc without an open document has nothing to do and
// succeeds.
int StartDoc(HDC dc, const DOCINFOW* info);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);
int StartPage(HDC dc);
int EndPage(HDC dc);

// Passes a driver escape to the printer driver and returns its answer; 0
// with ERROR_INVALID_HANDLE for a context that has no driver.
int ExtEscape(HDC dc, int code, int inSize, LPCSTR in, int outSize, LPSTR out);

int GetDeviceCaps(HDC dc, int index);

// --- drawing -----------------------------------------------------------------
// Copies (and, for unequal sizes, stretches by nearest pixel) a rectangle
// of a one-bit device-independent bitmap onto the context's surface. For a
// bottom-up bitmap `ySrc` counts from its bottom row, so that the source
// rectangle is rows ySrc … ySrc+hSrc−1 from the bottom and its topmost row
// lands on yDest. Only rows inside the bitmap's header are read, and only
// those that land on the surface; the rest is clipped. Returns the number
// of destination rows drawn, 0 on a bad argument (last error set).
int StretchDIBits(HDC dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
BOOL BitBlt(HDC dest, int xDest, int yDest, int width, int height, HDC source, int xSrc, int ySrc, DWORD rop);

UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);

// --- memory contexts and objects -------------------------------------------------
// A memory context compatible with `dc` (or with the screen for nullptr),
// with a 1 × 1 one-bit bitmap selected until another is.
HDC CreateCompatibleDC(HDC dc);
// A one-bit device-independent bitmap section (the only depth drawn here):
// its bits, zeroed, go to *bits; rows are PitchFor(width) bytes, bottom-up for
// a positive height. `section` must be nullptr.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// Selects a bitmap into a memory context, or a font, brush or pen into any
// context; returns the object of that kind it replaces (a stock object when
// none was selected), or nullptr when the object cannot be selected (a
// bitmap already selected into another context, a printer context).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes an object; a bitmap selected into a context is not deleted
// (FALSE). A font, brush or pen still selected into a context is deleted,
// and the context goes on drawing with it until another is selected. Stock
// objects are left alone (TRUE).
BOOL DeleteObject(HGDIOBJ object);
// Fills BITMAP (or DIBSECTION, for a size that holds it) or, for a font,
// LOGFONTW; without a buffer returns the size needed.
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
inline int GetObject(HGDIOBJ object, int size, LPVOID out) { return GetObjectW(object, size, out); }

}  // namespace ce

// Fonts and text, the screen, brushes and pens.
#include "platform/gdi/gdi_screen.h"  // IWYU pragma: export
#include "platform/gdi/gdi_text.h"    // IWYU pragma: export
