// The printer driver's entry: DrvEnableDriver fills the graphics system's
// driver function table with the driver's own entries, which present one
// fixed device ("EMBEDDED PRINTER", 576 dots, 203 dpi, one bit) and send
// each page and the printer's commands to "LPT1:" through prnport.

#include <cstring>
#include <map>
#include <mutex>

#include "drivers/pagedrv/page_escapes.h"
#include "drivers/pagedrv/port_context.h"
#include "platform/devmgr/stream_driver.h"
#include "platform/gdi/winddi.h"
#include "platform/kernel/kernel.h"
#include "platform/prnport/prnport.h"

namespace pagedrv {
namespace {

// Passes each call on to its prnport function and returns the result unchanged. It holds no state;
// the port handle belongs to the PortContext that calls it.
class PrnportLink final : public PrinterLink {
 public:
  ce::HANDLE Open(const ce::WCHAR* portName) override { return ce::PrinterOpen(portName); }
  ce::BOOL Info(ce::HANDLE port, ce::DWORD level, ce::BYTE* buffer, ce::DWORD size) override {
    return ce::GetPrinterInfo(port, level, buffer, size);
  }
  ce::BOOL Send(ce::HANDLE port, const ce::BYTE* bytes, ce::DWORD count) override {
    return ce::PrinterSend(port, bytes, count);
  }
  ce::BOOL Recv(ce::HANDLE port, ce::BYTE* buffer, ce::DWORD count, ce::DWORD* received) override {
    return ce::PrinterRecv(port, buffer, count, received);
  }
  ce::BOOL Close(ce::HANDLE port) override { return ce::PrinterClose(port); }
};

// Both the number of entries copied into g_defaults and the smallest table DrvEnableDriver
// accepts.
constexpr ce::ULONG kSavedEntries = 28;
constexpr ce::ULONG kDeviceSurfaceFormat = 5;
// DrvGetModes reports this as the size to allocate and then insists on exactly the same size.
constexpr ce::ULONG kModeSize = sizeof(ce::DEVMODEW);

PrnportLink g_link;
// Takes g_link, so it must stay below it: globals of one source file are constructed in the order
// they are written.
PortContext g_port(g_link);
// The platform's entries as they stood before the driver put in its own; DrvEnablePDEV calls the
// saved EnablePDEV from here.
ce::PFN g_defaults[kSavedEntries] = {};
// The engine callbacks are null until DrvEnableDriver fills them, and may be null afterwards if
// the engine's table has a null there, so the entries test each one before calling it.
ce::PFN_EngCreateDeviceSurface EngCreateDeviceSurface = nullptr;
ce::PFN_EngDeleteSurface EngDeleteSurface = nullptr;
ce::PFN_EngCreatePalette EngCreatePalette = nullptr;
ce::PFN_EngDeletePalette EngDeletePalette = nullptr;
// The driver's surface record of each device and the engine surface made
// for it.
struct DeviceSurface {
  ce::HSURF hsurf = nullptr;
};
// The engine is given the address of a record in this map, so the container must not move its
// elements; a std::map node stays in place until it is erased.
std::map<ce::DHPDEV, DeviceSurface> g_surfaces;

// One port context serves every device of the process (the spooler's
// printer context and the one its intake thread makes for a key image): the
// port opens with the first device and closes with the last, and the
// entries take turns on it.
std::recursive_mutex g_mutex;
// Counts devices enabled successfully and not yet disabled. It is read and changed with g_mutex
// held.
int g_devices = 0;

// Callers hold g_mutex. It runs when the last device goes, when a first device fails to start, and
// when the library is unloaded.
void ReleasePort() {
  g_port.ReleaseBuffers();
  g_port.Close();
}

void DrvDisablePDEV(ce::DHPDEV) {
  std::lock_guard lock(g_mutex);
  ce::NKDbgPrintfW(u"DOTLINE: DrvDisablePDEV\r\n");
  // With two devices the count drops to 1 and the port stays open; with one it reaches 0 and the
  // port is released. A call at 0 does not take the count below zero and releases again.
  if (g_devices > 0 && --g_devices > 0) return;
  ReleasePort();
}

ce::DHPDEV DrvEnablePDEV(ce::DEVMODEW* devmode, ce::LPWSTR portName, ce::ULONG patternCount,
                         ce::HSURF* patterns, ce::ULONG capsSize, ce::GDIINFO* caps, ce::ULONG devInfoSize,
                         ce::DEVINFO* devInfo, ce::HDEV hdev, ce::LPWSTR deviceName, ce::HANDLE driver) {
  std::lock_guard lock(g_mutex);
  ce::NKDbgPrintfW(u"DOTLINE: DrvEnablePDEV\r\n");
  // Checked before anything is made, so this return has nothing to undo. A null EngCreatePalette
  // also covers a call made before DrvEnableDriver.
  if (caps == nullptr || capsSize < sizeof(ce::GDIINFO) || devInfo == nullptr ||
      devInfoSize < sizeof(ce::DEVINFO) || EngCreatePalette == nullptr) {
    return nullptr;
  }
  // The palette comes first: if the engine refuses it, neither the platform nor the port has been
  // touched.
  ce::HPALETTE palette = EngCreatePalette(ce::PAL_BGR, 0, nullptr, 0, 0, 0);
  if (palette == nullptr) return nullptr;
  devInfo->hpalDefault = palette;

  // The platform's entry supplies the device handle. It also receives caps and devInfo, so the
  // printer's own figures must be written after it returns or it could overwrite them. A null
  // result is not handled here but through `ready` below.
  auto platformEnable = reinterpret_cast<ce::PFN_DrvEnablePDEV>(g_defaults[ce::DRV_INDEX_EnablePDEV]);
  ce::DHPDEV device = platformEnable == nullptr
                          ? nullptr
                          : platformEnable(devmode, portName, patternCount, patterns, capsSize, caps,
                                           devInfoSize, devInfo, hdev, deviceName, driver);

  // A landscape request gives the same square page.
  caps->ulTechnology = ce::DT_RASPRINTER;
  // Millimetres: 576 dots at 203 per inch are 576 / 203 * 25.4, about 72.
  caps->ulHorzSize = 72;
  caps->ulVertSize = 30;
  caps->ulHorzRes = kPageWidth;
  caps->ulVertRes = kPageLength;
  caps->cBitsPixel = 1;
  caps->cPlanes = 1;
  caps->ulNumColors = 2;
  // Clears the one flag and keeps whatever else the platform reported, for example 0x0F00 becomes
  // 0x0E00.
  caps->flRaster &= ~ce::RC_PALETTE;
  caps->ulLogPixelsX = 203;
  caps->ulLogPixelsY = 203;
  caps->ptlPhysOffset = {0, 0};
  caps->szlPhysSize = {static_cast<ce::LONG>(kPageWidth), static_cast<ce::LONG>(kPageLength)};
  ce::NKDbgPrintfW(u"X=%d, Y=%d\r\n", static_cast<int>(kPageWidth), static_cast<int>(kPageLength));

  // Without a devmode the device is portrait and monochrome.
  bool landscape = devmode != nullptr && devmode->dmOrientation == ce::DMORIENT_LANDSCAPE;
  bool colour = devmode != nullptr && devmode->dmColor == ce::DMCOLOR_COLOR;
  if (colour) ce::NKDbgPrintfW(u"DOTLINE: AllocateBuffers - fColor == TRUE\r\n");
  // A further device shares the open port; the first one opens it.
  bool shared = g_devices > 0 && g_port.IsOpen() && g_port.HasBuffers();
  // The order of the tests matters: without a device handle nothing is allocated, and the port is
  // opened only once its buffers exist. A shared device skips both steps, so its port name,
  // orientation and colour have no effect on the port.
  bool ready = device != nullptr &&
               (shared || (g_port.AllocateBuffers(caps->ulHorzRes, caps->ulVertRes, landscape, colour) &&
                           g_port.Open(portName)));
  // The palette is deleted and its handle cleared, so the caller is not left holding a dead one.
  // The port is released only when no other device uses it; otherwise a failed second device would
  // cut off the first.
  if (!ready) {
    if (EngDeletePalette != nullptr) EngDeletePalette(palette);
    devInfo->hpalDefault = nullptr;
    ce::NKDbgPrintfW(u"DOTLINE: DrvDisablePDEV\r\n");
    if (g_devices == 0) ReleasePort();
    return nullptr;
  }
  // Counted only on success, so a failed enable must not be paired with DrvDisablePDEV.
  ++g_devices;
  return device;
}

ce::HSURF DrvEnableSurface(ce::DHPDEV device) {
  std::lock_guard lock(g_mutex);
  ce::NKDbgPrintfW(u"DOTLINE: DrvEnableSurface\r\n");
  if (EngCreateDeviceSurface == nullptr) return nullptr;
  // The record has to exist before the engine call, which takes its address. If the engine returns
  // null the record stays with a null hsurf, and DrvDisableSurface erases it without a delete.
  DeviceSurface& surface = g_surfaces[device];
  surface.hsurf = EngCreateDeviceSurface(
      &surface, {static_cast<ce::LONG>(kPageWidth), static_cast<ce::LONG>(kPageLength)},
      kDeviceSurfaceFormat);
  return surface.hsurf;
}

void DrvDisableSurface(ce::DHPDEV device) {
  std::lock_guard lock(g_mutex);
  ce::NKDbgPrintfW(u"DOTLINE: DrvDisableSurface\r\n");
  auto it = g_surfaces.find(device);
  // A device without a surface, or one already disabled, is ignored.
  if (it == g_surfaces.end()) return;
  // The engine surface goes before the record, because it was created with the record's address.
  if (EngDeleteSurface != nullptr && it->second.hsurf != nullptr) EngDeleteSurface(it->second.hsurf);
  g_surfaces.erase(it);
}

// Sends the band's lines: line i of the band is the page's row i, taken from
// the source surface's first scan line plus i rows. Lines above the
// page-line limit are not sent.
ce::BOOL DrvCopyBits(ce::SURFOBJ*, ce::SURFOBJ* source, ce::CLIPOBJ*, ce::XLATEOBJ*, ce::RECTL* destination,
                     ce::POINTL*) {
  std::lock_guard lock(g_mutex);
  if (source == nullptr || destination == nullptr || source->pvScan0 == nullptr) return ce::FALSE;
  // Rows outside the source bitmap, or a bitmap narrower than a printer
  // line, are never read.
  const ce::LONG rows = source->sizlBitmap.cy;
  // The stride is negative for a bottom-up bitmap; its magnitude is what must cover a printer
  // line, 72 bytes for 576 dots.
  const ce::LONG rowBytes = source->lDelta < 0 ? -source->lDelta : source->lDelta;
  if (rowBytes < static_cast<ce::LONG>(g_port.BytesPerLine())) return ce::FALSE;
  const auto* scan0 = static_cast<const std::uint8_t*>(source->pvScan0);
  // The destination row is also the source row, and the source point is ignored. A band from -5 to
  // 10 starts at row 0, and one reaching past the bitmap stops at its last row.
  for (ce::LONG i = destination->top < 0 ? 0 : destination->top;
       i < destination->bottom && i < rows && i <= static_cast<ce::LONG>(g_port.PageLineLimit()); ++i) {
    // The row is widened before multiplying, so a large offset does not overflow a 32-bit LONG.
    // With a stride of -72, row 2 lies 144 bytes before scan0. A failed send ends the band and the
    // rows after it are not tried.
    if (!g_port.SendLine(scan0 + static_cast<std::ptrdiff_t>(i) * source->lDelta)) return ce::FALSE;
  }
  return ce::TRUE;
}

ce::BOOL DrvSetPalette(ce::DHPDEV, ce::PALOBJ*, ce::FLONG, ce::ULONG, ce::ULONG) {
  ce::NKDbgPrintfW(u"DOTLINE: DrvSetPalette\r\n");
  return ce::FALSE;
}

ce::ULONG DrvGetModes(ce::HANDLE, ce::ULONG size, ce::DEVMODEW* modes) {
  ce::NKDbgPrintfW(u"DOTLINE: DrvGetModes\r\n");
  // A null buffer asks for the size, 192 bytes; a wrong size then returns 0 before the buffer is
  // touched.
  if (modes == nullptr) return kModeSize;
  if (size != kModeSize) return 0;
  // Fields not set below read as zero and not as what the caller's memory held.
  std::memset(modes, 0, kModeSize);
  const char16_t name[] = u"EMBEDDED PRINTER";
  // Copies the terminator too: 17 characters of two bytes, 34 in all.
  std::memcpy(modes->dmDeviceName, name, sizeof(name));
  modes->dmSpecVersion = 0x0400;
  modes->dmSize = kModeSize;
  modes->dmOrientation = ce::DMORIENT_PORTRAIT;
  modes->dmPaperSize = 0;
  modes->dmPaperLength = 1200;
  modes->dmPaperWidth = 576;
  modes->dmCopies = 1;
  modes->dmPrintQuality = 203;
  modes->dmColor = ce::DMCOLOR_MONOCHROME;
  modes->dmYResolution = 203;
  modes->dmBitsPerPel = 1;
  return kModeSize;
}

void DrvPowerHandler(ce::DHPDEV, ce::BOOL) { ce::NKDbgPrintfW(u"DOTLINE: DrvPowerHandler\r\n"); }

// Sends nothing: lines still in the port's buffer stay there when the document ends.
ce::BOOL DrvEndDoc(ce::SURFOBJ*, ce::FLONG) {
  ce::NKDbgPrintfW(u"DOTLINE: DrvEndDoc\r\n");
  return ce::TRUE;
}

ce::BOOL DrvStartDoc(ce::SURFOBJ*, ce::LPWSTR, ce::DWORD) {
  ce::NKDbgPrintfW(u"DOTLINE: DrvStartDoc\r\n");
  return ce::TRUE;
}

ce::BOOL DrvStartPage(ce::SURFOBJ*) {
  std::lock_guard lock(g_mutex);
  ce::NKDbgPrintfW(u"DOTLINE: DrvStartPage\r\n");
  // The header uses the same send buffer as the lines, so it reaches the printer ahead of the rows
  // DrvCopyBits adds later.
  g_port.SendPageHeader();
  return ce::TRUE;
}

ce::ULONG DrvEscape(ce::DHPDEV, ce::SURFOBJ*, ce::ULONG code, ce::ULONG inSize, ce::PVOID in,
                    ce::ULONG outSize, ce::PVOID out) {
  // Holding the lock keeps a command from landing inside a band that another thread is sending.
  std::lock_guard lock(g_mutex);
  return HandleEscape(g_port, code, inSize, in, outSize, out);
}

// The index is not checked, so the table's size must be tested first. The cast drops the
// signature, and the caller has to cast back to the entry's real type.
template <typename F>
void Put(ce::PFN* table, ce::ULONG index, F entry) {
  table[index] = reinterpret_cast<ce::PFN>(entry);
}

}  // namespace
}  // namespace pagedrv

using namespace pagedrv;

PLOVEN_DRIVER_EXPORT ce::BOOL DllMain(ce::HINSTANCE instance, ce::DWORD reason, ce::LPVOID) {
  ce::NKDbgPrintfW(u"DOTLINE: DllMain\r\n");
  if (reason == ce::DLL_PROCESS_ATTACH) ce::DisableThreadLibraryCalls(instance);
  // Releases the port whatever g_devices says, for a process that leaves without disabling its
  // devices.
  if (reason == ce::DLL_PROCESS_DETACH) {
    std::lock_guard lock(g_mutex);
    ReleasePort();
  }
  return ce::TRUE;
}

PLOVEN_DRIVER_EXPORT ce::BOOL DrvEnableDriver(ce::ULONG, ce::ULONG tableSize, ce::PFN* driverTable,
                                              ce::PFN* engineCallbacks) {
  ce::NKDbgPrintfW(u"DOTLINE: DrvEnableDriver\r\n");
  // The copy below reads 28 entries, so a shorter table has to be turned away first.
  if (driverTable == nullptr || engineCallbacks == nullptr || tableSize < kSavedEntries) return ce::FALSE;
  // Must come before the first Put. Saved later, g_defaults would hold the driver's own
  // DrvEnablePDEV, which would then call itself without end. For the same reason the table has to
  // arrive with the platform's entries in it.
  std::memcpy(g_defaults, driverTable, sizeof(g_defaults));
  Put(driverTable, ce::DRV_INDEX_EnablePDEV, &DrvEnablePDEV);
  Put(driverTable, ce::DRV_INDEX_DisablePDEV, &DrvDisablePDEV);
  Put(driverTable, ce::DRV_INDEX_EnableSurface, &DrvEnableSurface);
  Put(driverTable, ce::DRV_INDEX_DisableSurface, &DrvDisableSurface);
  Put(driverTable, ce::DRV_INDEX_CopyBits, &DrvCopyBits);
  Put(driverTable, ce::DRV_INDEX_SetPalette, &DrvSetPalette);
  Put(driverTable, ce::DRV_INDEX_GetModes, &DrvGetModes);
  Put(driverTable, ce::DRV_INDEX_PowerHandler, &DrvPowerHandler);
  Put(driverTable, ce::DRV_INDEX_EndDoc, &DrvEndDoc);
  Put(driverTable, ce::DRV_INDEX_StartDoc, &DrvStartDoc);
  Put(driverTable, ce::DRV_INDEX_StartPage, &DrvStartPage);
  Put(driverTable, ce::DRV_INDEX_Escape, &DrvEscape);
  EngCreateDeviceSurface =
      reinterpret_cast<ce::PFN_EngCreateDeviceSurface>(engineCallbacks[ce::ENG_INDEX_CreateDeviceSurface]);
  EngDeleteSurface = reinterpret_cast<ce::PFN_EngDeleteSurface>(engineCallbacks[ce::ENG_INDEX_DeleteSurface]);
  EngCreatePalette = reinterpret_cast<ce::PFN_EngCreatePalette>(engineCallbacks[ce::ENG_INDEX_CreatePalette]);
  EngDeletePalette = reinterpret_cast<ce::PFN_EngDeletePalette>(engineCallbacks[ce::ENG_INDEX_DeletePalette]);
  return ce::TRUE;
}
