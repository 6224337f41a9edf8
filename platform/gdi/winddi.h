// The graphics system's printer-driver interface: what a printer driver
// library exports (DrvEnableDriver), the table of driver functions it fills
// in, the engine callbacks it may call, and the records that cross.
//
// The graphics system fills the driver function table with its own default
// entries before it calls DrvEnableDriver; the driver replaces the entries
// it implements. Positions are fixed (DRV_INDEX_*); a driver calls the
// engine through the callback table (ENG_INDEX_*).
#pragma once

#include <cstdint>

#include "platform/base/ce_types.h"

namespace ce {

using PVOID = void*;
using FLONG = ULONG;
using DHPDEV = void*;  // the driver's device (returned by DrvEnablePDEV)
using DHSURF = void*;  // the driver's surface record
using HDEV = void*;    // the engine's device
using HSURF = void*;   // an engine surface
using HPALETTE = void*;
using PFN = void (*)();

struct POINTL {
  LONG x;
  LONG y;
};
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct SIZEL {
  LONG cx;
  LONG cy;
};

// A surface as the engine shows it to the driver. For bitmaps pvScan0 is the
// first scan line (the top row) and lDelta the signed distance in bytes from
// one row to the next; 1-bpp rows hold the leftmost pixel in the most
// significant bit, and a set bit is white.
struct SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  PVOID pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
};

inline constexpr USHORT STYPE_BITMAP = 0;
inline constexpr USHORT STYPE_DEVICE = 1;

// Bitmap formats of engine bitmaps. A device surface records the format the
// driver asked for; its pixels are the engine's page bitmap, whose depth is
// GDIINFO's bits per pixel.
inline constexpr ULONG BMF_1BPP = 1;

struct CLIPOBJ;
struct XLATEOBJ;
struct PALOBJ;

// Device capabilities the driver fills in DrvEnablePDEV.
struct GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;  // millimetres
  ULONG ulVertSize;
  ULONG ulHorzRes;  // pixels
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  FLONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
};

inline constexpr ULONG DT_RASPRINTER = 2;
inline constexpr FLONG RC_PALETTE = 0x0100;

struct DEVINFO {
  FLONG flGraphicsCaps;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
};

// The device mode record, 192 bytes.
struct DEVMODEW {
  WCHAR dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  SHORT dmOrientation;
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmDisplayOrientation;
};
static_assert(sizeof(DEVMODEW) == 192);

inline constexpr SHORT DMORIENT_PORTRAIT = 1;
inline constexpr SHORT DMORIENT_LANDSCAPE = 2;
inline constexpr SHORT DMCOLOR_MONOCHROME = 1;
inline constexpr SHORT DMCOLOR_COLOR = 2;

// Palette modes of EngCreatePalette.
inline constexpr ULONG PAL_INDEXED = 1;
inline constexpr ULONG PAL_BITFIELDS = 2;
inline constexpr ULONG PAL_RGB = 4;
inline constexpr ULONG PAL_BGR = 8;

// DrvEndDoc flag.
inline constexpr FLONG ED_ABORTDOC = 1;

// --- the driver function table ------------------------------------------------
inline constexpr ULONG DRV_INDEX_EnablePDEV = 0;
inline constexpr ULONG DRV_INDEX_DisablePDEV = 1;
inline constexpr ULONG DRV_INDEX_EnableSurface = 2;
inline constexpr ULONG DRV_INDEX_DisableSurface = 3;
inline constexpr ULONG DRV_INDEX_CopyBits = 11;
inline constexpr ULONG DRV_INDEX_SetPalette = 14;
inline constexpr ULONG DRV_INDEX_GetModes = 17;
inline constexpr ULONG DRV_INDEX_PowerHandler = 22;
inline constexpr ULONG DRV_INDEX_EndDoc = 23;
inline constexpr ULONG DRV_INDEX_StartDoc = 24;
inline constexpr ULONG DRV_INDEX_StartPage = 25;
inline constexpr ULONG DRV_INDEX_Escape = 26;
inline constexpr ULONG DRV_TABLE_SIZE = 32;

using PFN_DrvEnablePDEV = DHPDEV (*)(DEVMODEW* devmode, LPWSTR portName, ULONG patternCount, HSURF* patterns,
                                     ULONG capsSize, GDIINFO* caps, ULONG devInfoSize, DEVINFO* devInfo,
                                     HDEV hdev, LPWSTR deviceName, HANDLE driver);
using PFN_DrvDisablePDEV = void (*)(DHPDEV dhpdev);
using PFN_DrvEnableSurface = HSURF (*)(DHPDEV dhpdev);
using PFN_DrvDisableSurface = void (*)(DHPDEV dhpdev);
// Copies the band `destination` of `source` (a page-sized engine bitmap) to
// the device surface; the rows are those of the page.
using PFN_DrvCopyBits = BOOL (*)(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate,
                                 RECTL* destination, POINTL* sourcePoint);
using PFN_DrvSetPalette = BOOL (*)(DHPDEV dhpdev, PALOBJ* palette, FLONG flags, ULONG start, ULONG count);
// Without a buffer returns the size of the modes; else fills them.
using PFN_DrvGetModes = ULONG (*)(HANDLE driver, ULONG size, DEVMODEW* modes);
using PFN_DrvPowerHandler = void (*)(DHPDEV dhpdev, BOOL off);
using PFN_DrvEndDoc = BOOL (*)(SURFOBJ* surface, FLONG flags);
using PFN_DrvStartDoc = BOOL (*)(SURFOBJ* surface, LPWSTR documentName, DWORD jobId);
using PFN_DrvStartPage = BOOL (*)(SURFOBJ* surface);
using PFN_DrvEscape = ULONG (*)(DHPDEV dhpdev, SURFOBJ* surface, ULONG code, ULONG inSize, PVOID in,
                                ULONG outSize, PVOID out);

// The library's export: fills `driverTable` (DRV_TABLE_SIZE entries) and
// keeps the engine callbacks it needs.
using PFN_DrvEnableDriver = BOOL (*)(ULONG engineVersion, ULONG tableSize, PFN* driverTable,
                                     PFN* engineCallbacks);
inline constexpr ULONG DDI_DRIVER_VERSION = 0x00020000;

// --- the engine callback table --------------------------------------------------
inline constexpr ULONG ENG_INDEX_CreateDeviceSurface = 9;
inline constexpr ULONG ENG_INDEX_DeleteSurface = 10;
inline constexpr ULONG ENG_INDEX_CreatePalette = 12;
inline constexpr ULONG ENG_INDEX_DeletePalette = 13;
inline constexpr ULONG ENG_TABLE_SIZE = 16;

using PFN_EngCreateDeviceSurface = HSURF (*)(DHSURF driverSurface, SIZEL size, ULONG format);
using PFN_EngDeleteSurface = BOOL (*)(HSURF surface);
using PFN_EngCreatePalette = HPALETTE (*)(ULONG mode, ULONG count, ULONG* colours, FLONG red, FLONG green,
                                          FLONG blue);
using PFN_EngDeletePalette = BOOL (*)(HPALETTE palette);

}  // namespace ce
