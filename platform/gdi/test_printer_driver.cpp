// A printer driver for the GDI's tests (libFAKEPRN.so): a 64 × 16 one-bit
// device that logs every entry the GDI calls, keeps what it was handed, and
// fails where a test asks it to.
#include <cstring>
#include <string>

#include "platform/devmgr/stream_driver.h"
#include "platform/gdi/winddi.h"

namespace {

// Acts as a printer driver whose calls can be read back afterwards. DrvEnableDriver must run
// first: it saves the engine's default entries, puts ten local functions over them and keeps the
// three engine callbacks that the device and surface entries call. From then on each driver entry
// appends a record ending in a semicolon to one shared log, which a test takes and empties through
// FakePrinterTakeLog. The failure switch, the log and the last band are globals of the library, so
// they carry over from one device to the next.
std::string g_log;
int g_fail = 0;  // 1: DrvEnableDriver, 2: DrvEnablePDEV, 3: DrvEnableSurface, 4: DrvCopyBits
// The engine's entries as they stood before the driver replaced any; DrvEnablePDEV calls the
// default through this copy.
ce::PFN g_defaults[ce::DRV_TABLE_SIZE];
ce::PFN_EngCreateDeviceSurface EngCreateDeviceSurface;
ce::PFN_EngDeleteSurface EngDeleteSurface;
ce::PFN_EngCreatePalette EngCreatePalette;
ce::HSURF g_surface = nullptr;
// Only its address matters: the engine hands it back as dhsurf, which tells DrvCopyBits that the
// target is this driver's surface.
int g_surfaceRecord = 0;
std::u16string g_port;
std::string g_band;  // "left,top,right,bottom" and the first byte of every page row

void Log(const std::string& text) { g_log += text + ";"; }

ce::DHPDEV DrvEnablePDEV(ce::DEVMODEW* mode, ce::LPWSTR port, ce::ULONG, ce::HSURF*, ce::ULONG capsSize,
                         ce::GDIINFO* caps, ce::ULONG, ce::DEVINFO* devInfo, ce::HDEV hdev,
                         ce::LPWSTR deviceName, ce::HANDLE driver) {
  Log(std::string("EnablePDEV ") + (mode != nullptr && mode->dmSize == 192 ? "mode" : "nomode"));
  g_port = port != nullptr ? port : u"";
  // The log and the port are written before this test, so a call made to fail still leaves its
  // trace.
  if (g_fail == 2 || capsSize < sizeof(ce::GDIINFO)) return nullptr;
  devInfo->hpalDefault = EngCreatePalette(ce::PAL_BGR, 0, nullptr, 0, 0, 0);
  auto platform = reinterpret_cast<ce::PFN_DrvEnablePDEV>(g_defaults[ce::DRV_INDEX_EnablePDEV]);
  ce::DHPDEV device = platform(mode, port, 0, nullptr, capsSize, caps, sizeof(ce::DEVINFO), devInfo, hdev,
                               deviceName, driver);
  // Set after the default entry has run, so that these values replace whatever it put in the same
  // fields.
  caps->ulTechnology = ce::DT_RASPRINTER;
  caps->ulHorzRes = 64;
  caps->ulVertRes = 16;
  caps->cBitsPixel = 1;
  caps->ulLogPixelsX = 100;
  return device;
}
void DrvDisablePDEV(ce::DHPDEV) { Log("DisablePDEV"); }
ce::HSURF DrvEnableSurface(ce::DHPDEV) {
  Log("EnableSurface");
  if (g_fail == 3) return nullptr;
  g_surface = EngCreateDeviceSurface(&g_surfaceRecord, {64, 16}, 5);
  return g_surface;
}
void DrvDisableSurface(ce::DHPDEV) {
  Log(std::string("DisableSurface ") + (EngDeleteSurface(g_surface) ? "deleted" : "unknown"));
}
ce::BOOL DrvCopyBits(ce::SURFOBJ* target, ce::SURFOBJ* source, ce::CLIPOBJ*, ce::XLATEOBJ*, ce::RECTL* band,
                     ce::POINTL*) {
  Log(std::string("CopyBits ") +
      (target != nullptr && target->dhsurf == &g_surfaceRecord ? "device" : "other"));
  // Assigned, not appended: the record describes the latest copy only.
  g_band = std::to_string(band->left) + "," + std::to_string(band->top) + "," + std::to_string(band->right) +
           "," + std::to_string(band->bottom);
  const auto* scan0 = static_cast<const unsigned char*>(source->pvScan0);
  // One number per row for its leftmost eight pixels. A white row gives 255, and clearing just the
  // leftmost pixel gives 127. Rows are reached through lDelta because it is signed.
  for (int r = 0; r < source->sizlBitmap.cy; ++r) g_band += " " + std::to_string(scan0[r * source->lDelta]);
  // The band has been recorded by now, even when the copy is told to fail.
  return g_fail == 4 ? ce::FALSE : ce::TRUE;
}
ce::ULONG DrvGetModes(ce::HANDLE, ce::ULONG size, ce::DEVMODEW* modes) {
  Log("GetModes");
  // The first of two calls passes no buffer and learns the size, 192; the second gets a record
  // that is zero except for dmSize, the field DrvEnablePDEV looks at.
  if (modes == nullptr) return sizeof(ce::DEVMODEW);
  std::memset(modes, 0, size);
  modes->dmSize = sizeof(ce::DEVMODEW);
  return sizeof(ce::DEVMODEW);
}
ce::BOOL DrvStartDoc(ce::SURFOBJ* surface, ce::LPWSTR name, ce::DWORD) {
  Log(std::string("StartDoc ") + (name != nullptr && name[0] == u'J' ? "J" : "-") +
      (surface != nullptr && surface->iType == ce::STYPE_DEVICE ? " device" : " other"));
  return ce::TRUE;
}
ce::BOOL DrvEndDoc(ce::SURFOBJ*, ce::FLONG flags) {
  // An aborted document shows as "EndDoc 1", since ED_ABORTDOC is 1.
  Log("EndDoc " + std::to_string(flags));
  return ce::TRUE;
}
ce::BOOL DrvStartPage(ce::SURFOBJ*) {
  Log("StartPage");
  return ce::TRUE;
}
ce::ULONG DrvEscape(ce::DHPDEV, ce::SURFOBJ*, ce::ULONG code, ce::ULONG inSize, ce::PVOID in,
                    ce::ULONG outSize, ce::PVOID out) {
  Log("Escape " + std::to_string(code) + " " + std::to_string(inSize) + " " + std::to_string(outSize) +
      (in == nullptr ? " noin" : "") + (out == nullptr ? " noout" : ""));
  // Returning the code itself lets a caller see that its own request came through.
  return code;
}

template <typename F>
void Put(ce::PFN* table, ce::ULONG index, F entry) {
  // The cast drops the signature, so the entry must match the PFN_Drv type of its index.
  table[index] = reinterpret_cast<ce::PFN>(entry);
}

}  // namespace

PLOVEN_DRIVER_EXPORT ce::BOOL DrvEnableDriver(ce::ULONG, ce::ULONG size, ce::PFN* table, ce::PFN* callbacks) {
  Log("EnableDriver");
  if (g_fail == 1 || size < ce::DRV_TABLE_SIZE) return ce::FALSE;
  // Has to come before the first Put; otherwise the saved EnablePDEV entry would be this driver's
  // own and would call itself without end.
  std::memcpy(g_defaults, table, sizeof(g_defaults));
  Put(table, ce::DRV_INDEX_EnablePDEV, &DrvEnablePDEV);
  Put(table, ce::DRV_INDEX_DisablePDEV, &DrvDisablePDEV);
  Put(table, ce::DRV_INDEX_EnableSurface, &DrvEnableSurface);
  Put(table, ce::DRV_INDEX_DisableSurface, &DrvDisableSurface);
  Put(table, ce::DRV_INDEX_CopyBits, &DrvCopyBits);
  Put(table, ce::DRV_INDEX_GetModes, &DrvGetModes);
  Put(table, ce::DRV_INDEX_StartDoc, &DrvStartDoc);
  Put(table, ce::DRV_INDEX_EndDoc, &DrvEndDoc);
  Put(table, ce::DRV_INDEX_StartPage, &DrvStartPage);
  Put(table, ce::DRV_INDEX_Escape, &DrvEscape);
  EngCreateDeviceSurface =
      reinterpret_cast<ce::PFN_EngCreateDeviceSurface>(callbacks[ce::ENG_INDEX_CreateDeviceSurface]);
  EngDeleteSurface = reinterpret_cast<ce::PFN_EngDeleteSurface>(callbacks[ce::ENG_INDEX_DeleteSurface]);
  EngCreatePalette = reinterpret_cast<ce::PFN_EngCreatePalette>(callbacks[ce::ENG_INDEX_CreatePalette]);
  return ce::TRUE;
}

// The test's back door.
PLOVEN_DRIVER_EXPORT const char* FakePrinterTakeLog() {
  // Static so that the returned pointer outlives the call; the next call overwrites the text.
  static std::string taken;
  taken = g_log;
  g_log.clear();
  return taken.c_str();
}
PLOVEN_DRIVER_EXPORT const char* FakePrinterBand() { return g_band.c_str(); }
// The setting stays in force until another call changes it; 0 turns failures off.
PLOVEN_DRIVER_EXPORT void FakePrinterFail(int where) { g_fail = where; }
