/*
 * Runs a printer driver, loaded from a shared library, behind a device context that draws on a
 * one-bit page in memory. Create loads the library, lets the driver replace entries in a table of
 * defaults, enables the device and its surface, and points that surface at the page; later driver
 * calls go through the same table. A job runs from StartDoc through StartPage and EndPage for each
 * page to EndDoc or AbortDoc, with docOpen_ and pageOpen_ recording how far it has got. Disable
 * shuts the device down once, whether reached from Release, the destructor or a failing Create.
 */
#include "platform/gdi/printer_context.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/devmgr/stream_driver.h"
#include "platform/kernel/kernel.h"
#include "platform/prnport/prnport.h"

namespace ce::host {
namespace {
std::mutex g_folderMutex;
std::string g_driverFolder;
}  // namespace

// Takes the folder that was set, then the environment variable, then the folder of the running
// program, and the current directory if that cannot be read. The result is a copy, so it can be
// used after the lock is released.
std::string PrinterDriverFolder() {
  std::lock_guard lock(g_folderMutex);
  if (!g_driverFolder.empty()) return g_driverFolder;
  if (const char* bin = std::getenv("PLOVEN_BIN"); bin != nullptr && *bin != 0) return bin;
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return ".";
  // readlink does not end its result with a zero, so the length it returned has to be used.
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

void SetPrinterDriverFolder(const std::string& folder) {
  std::lock_guard lock(g_folderMutex);
  // Affects later lookups only. Loaded libraries are cached by full path, so the same driver name
  // in a new folder is loaded afresh.
  g_driverFolder = folder;
}

}  // namespace ce::host

namespace ce::gdi {
namespace {

// --- engine callbacks ------------------------------------------------------------

struct EngineSurface {
  // Starts zeroed: the bits pointers stay null until Create attaches the page.
  SURFOBJ object{};
};

// A GDI object like the others, so its handle comes from AddObject and the driver can delete it
// through the callback table.
class Palette final : public GdiObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Palette; }
  ULONG mode = 0;
  std::vector<ULONG> colours;
};

std::mutex g_surfaceMutex;
// The live surfaces. A handle is simply the surface's address, so it is looked up here before it
// is dereferenced.
std::set<EngineSurface*> g_surfaces;

HSURF EngCreateDeviceSurface(DHSURF driverSurface, SIZEL size, ULONG format) {
  auto* surface = new EngineSurface;
  surface->object.dhsurf = driverSurface;
  surface->object.hsurf = surface;
  surface->object.sizlBitmap = size;
  surface->object.iBitmapFormat = format;
  surface->object.iType = STYPE_DEVICE;
  std::lock_guard lock(g_surfaceMutex);
  g_surfaces.insert(surface);
  return surface;
}

BOOL EngDeleteSurface(HSURF handle) {
  auto* surface = static_cast<EngineSurface*>(handle);
  std::lock_guard lock(g_surfaceMutex);
  // The erase decides who deletes: an unknown handle, or one already deleted, gives FALSE and
  // frees nothing.
  if (g_surfaces.erase(surface) == 0) return FALSE;
  delete surface;
  return TRUE;
}

// The pointer outlives the lock, so it is good only until the surface is deleted.
SURFOBJ* SurfaceObject(HSURF handle) {
  auto* surface = static_cast<EngineSurface*>(handle);
  std::lock_guard lock(g_surfaceMutex);
  return g_surfaces.count(surface) != 0 ? &surface->object : nullptr;
}

HPALETTE EngCreatePalette(ULONG mode, ULONG count, ULONG* colours, FLONG, FLONG, FLONG) {
  auto palette = std::make_shared<Palette>();
  palette->mode = mode;
  // The colours are copied, so the driver may free its array. A null array gives an empty palette
  // whatever count says.
  if (colours != nullptr) palette->colours.assign(colours, colours + count);
  return AddObject(palette);
}

BOOL EngDeletePalette(HPALETTE handle) {
  // Checks the kind first, so that a driver cannot remove another kind of object through this
  // entry.
  if (std::dynamic_pointer_cast<Palette>(ObjectOf(handle)) == nullptr) return FALSE;
  return RemoveObject(handle) != nullptr;
}

// --- the graphics system's default driver entries --------------------------------

// The device handle of the default DrvEnablePDEV is the engine's device.
DHPDEV DefaultEnablePDEV(DEVMODEW*, LPWSTR, ULONG, HSURF*, ULONG, GDIINFO*, ULONG, DEVINFO*, HDEV hdev,
                         LPWSTR, HANDLE) {
  // Create takes a null device handle as failure. It passes the context itself as hdev, so this
  // default succeeds.
  return hdev;
}
void DefaultDisablePDEV(DHPDEV) {}
// With no surface Create fails, so a driver has to bring its own entry for this one.
HSURF DefaultEnableSurface(DHPDEV) { return nullptr; }
void DefaultDisableSurface(DHPDEV) {}
BOOL DefaultCopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) { return TRUE; }
BOOL DefaultSetPalette(DHPDEV, PALOBJ*, FLONG, ULONG, ULONG) { return TRUE; }
// Zero is not the size of one DEVMODEW, so Create skips the second call and keeps the mode it has.
ULONG DefaultGetModes(HANDLE, ULONG, DEVMODEW*) { return 0; }
void DefaultPowerHandler(DHPDEV, BOOL) {}
BOOL DefaultEndDoc(SURFOBJ*, FLONG) { return TRUE; }
BOOL DefaultStartDoc(SURFOBJ*, LPWSTR, DWORD) { return TRUE; }
BOOL DefaultStartPage(SURFOBJ*) { return TRUE; }
ULONG DefaultEscape(DHPDEV, SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return 0;
}
// Positions this GDI never calls.
void UnusedEntry() {}

// Stores an entry under the table's generic function type. It must be called through its real type
// again, which is why callers name that type in Entry.
template <typename F>
void Put(PFN* table, ULONG index, F entry) {
  table[index] = reinterpret_cast<PFN>(entry);
}

// Has to run before the driver's enable function, which then replaces just the entries it
// implements. No position is left null, so callers do not test for one.
void FillDefaults(PFN* table) {
  for (ULONG i = 0; i < DRV_TABLE_SIZE; ++i) table[i] = &UnusedEntry;
  Put(table, DRV_INDEX_EnablePDEV, &DefaultEnablePDEV);
  Put(table, DRV_INDEX_DisablePDEV, &DefaultDisablePDEV);
  Put(table, DRV_INDEX_EnableSurface, &DefaultEnableSurface);
  Put(table, DRV_INDEX_DisableSurface, &DefaultDisableSurface);
  Put(table, DRV_INDEX_CopyBits, &DefaultCopyBits);
  Put(table, DRV_INDEX_SetPalette, &DefaultSetPalette);
  Put(table, DRV_INDEX_GetModes, &DefaultGetModes);
  Put(table, DRV_INDEX_PowerHandler, &DefaultPowerHandler);
  Put(table, DRV_INDEX_EndDoc, &DefaultEndDoc);
  Put(table, DRV_INDEX_StartDoc, &DefaultStartDoc);
  Put(table, DRV_INDEX_StartPage, &DefaultStartPage);
  Put(table, DRV_INDEX_Escape, &DefaultEscape);
}

void FillCallbacks(PFN* callbacks) {
  for (ULONG i = 0; i < ENG_TABLE_SIZE; ++i) callbacks[i] = &UnusedEntry;
  Put(callbacks, ENG_INDEX_CreateDeviceSurface, &EngCreateDeviceSurface);
  Put(callbacks, ENG_INDEX_DeleteSurface, &EngDeleteSurface);
  Put(callbacks, ENG_INDEX_CreatePalette, &EngCreatePalette);
  Put(callbacks, ENG_INDEX_DeletePalette, &EngDeletePalette);
}

// --- driver libraries --------------------------------------------------------------

// "pagedrv.dll" → "libPAGEDRV.so". Only a plain name is accepted.
bool LibraryFileOf(LPCWSTR driver, std::string* file) {
  if (driver == nullptr) return false;
  std::string name;
  for (const WCHAR* p = driver; *p != 0; ++p) {
    WCHAR c = *p;
    bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                 c == u'_' || c == u'.' || c == u'-';
    // A slash is refused here, so the name cannot lead out of the driver folder.
    if (!plain) return false;
    // Upper case makes the lookup independent of how the caller spelt the name. The test above
    // leaves only ASCII, so narrowing loses nothing.
    name += static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c);
  }
  // Compared after the change to upper case, so any spelling of the extension matches. A bare
  // ".dll" is too short to be cut and is refused below for its dot, as is "page.v2.dll", which
  // becomes "PAGE.V2".
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DLL") == 0) name.resize(name.size() - 4);
  if (name.empty() || name.find('.') != std::string::npos) return false;
  *file = "lib" + name + ".so";
  return true;
}

struct LoadedDriver {
  void* library = nullptr;
  PFN_DrvEnableDriver enable = nullptr;
};

std::mutex g_libraryMutex;
// Driver libraries stay loaded for the life of the process.
std::map<std::string, LoadedDriver> g_libraries;

}  // namespace

using AnyCall = void (*)();
// Declared outside the unnamed namespaces: inside one it would have internal linkage and not refer
// to the definition in the other file.
extern const AnyCall kPrinterDriverImports[];

namespace {

bool LoadDriver(LPCWSTR driver, LoadedDriver* loaded) {
  // Keeps the platform calls of printer drivers in the program (driver_imports.cpp).
  asm volatile("" : : "r"(kPrinterDriverImports));
  std::string file;
  if (!LibraryFileOf(driver, &file)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string path = host::PrinterDriverFolder() + "/" + file;
  // Held through loading and DllMain, so two threads asking for the same driver cannot both attach
  // it.
  std::lock_guard lock(g_libraryMutex);
  auto it = g_libraries.find(path);
  if (it != g_libraries.end()) {
    *loaded = it->second;
    return true;
  }
  // RTLD_NOW makes an unresolved symbol fail here instead of during a later print call. RTLD_LOCAL
  // keeps the equally named entries of different drivers apart.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    NKDbgPrintfW(u"GDI: cannot load %S: %S\r\n", path.c_str(), dlerror());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(dlsym(library, "DrvEnableDriver"));
  if (enable == nullptr) {
    // Nothing was cached, so a later attempt loads the file again.
    dlclose(library);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  if (auto dllMain = reinterpret_cast<PFN_DllMain>(dlsym(library, "DllMain")); dllMain != nullptr) {
    // DllMain is optional and its result is ignored. Cached drivers return earlier, so it runs
    // just once per loaded library.
    dllMain(library, DLL_PROCESS_ATTACH, nullptr);
  }
  LoadedDriver entry{library, enable};
  g_libraries[path] = entry;
  *loaded = entry;
  return true;
}

}  // namespace

// On failure returns nullptr with the last error set. Once the context exists, the early returns
// leave the cleanup to its destructor.
std::shared_ptr<PrinterContext> PrinterContext::Create(LPCWSTR driver, LPCWSTR device, LPCWSTR port,
                                                       const DEVMODEW* mode) {
  // Drivers are enabled one context at a time (DrvEnableDriver fills the
  // driver's own tables).
  static std::mutex enableMutex;
  std::lock_guard enableLock(enableMutex);
  LoadedDriver loaded;
  if (!LoadDriver(driver, &loaded)) return nullptr;

  auto context = std::shared_ptr<PrinterContext>(new PrinterContext);
  FillDefaults(context->table_);
  // This table is gone when Create returns, so a driver must copy the callbacks it needs later.
  PFN callbacks[ENG_TABLE_SIZE];
  FillCallbacks(callbacks);
  if (!loaded.enable(DDI_DRIVER_VERSION, DRV_TABLE_SIZE, context->table_, callbacks)) {
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return nullptr;
  }

  if (mode != nullptr) {
    context->mode_ = *mode;
  } else {
    auto getModes = context->Entry<PFN_DrvGetModes>(DRV_INDEX_GetModes);
    // The first call only asks for the size. The modes are fetched only if they fill exactly one
    // DEVMODEW; a driver offering two would overrun mode_, so it is left as it was.
    if (getModes(nullptr, 0, nullptr) == sizeof(DEVMODEW))
      getModes(nullptr, sizeof(DEVMODEW), &context->mode_);
  }
  // Kept in the context because the driver is given a pointer into it, which then stays valid
  // after the call. The device name lasts only until Create returns.
  context->port_ = port != nullptr ? port : u"";
  std::u16string deviceName = device != nullptr ? device : u"";

  auto enablePDEV = context->Entry<PFN_DrvEnablePDEV>(DRV_INDEX_EnablePDEV);
  context->dhpdev_ =
      enablePDEV(&context->mode_, context->port_.data(), 0, nullptr, sizeof(GDIINFO), &context->caps_,
                 sizeof(DEVINFO), &context->devInfo_, context.get(), deviceName.data(), nullptr);
  if (context->dhpdev_ == nullptr) {
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return nullptr;
  }
  context->hsurf_ = context->Entry<PFN_DrvEnableSurface>(DRV_INDEX_EnableSurface)(context->dhpdev_);
  SURFOBJ* deviceSurface = context->DeviceSurface();
  const LONG width = static_cast<LONG>(context->caps_.ulHorzRes);
  const LONG height = static_cast<LONG>(context->caps_.ulVertRes);
  // The limit also bounds the page: 32768 pixels a row take 4096 bytes, so the largest page is
  // 134217728 bytes and fits the 32-bit size fields.
  if (deviceSurface == nullptr || width <= 0 || height <= 0 || width > 32768 || height > 32768) {
    // Disabled before the error is set, so that the driver's own calls cannot replace the code.
    // The destructor then finds nothing left to do.
    context->Disable();
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return nullptr;
  }

  // The page: a top-down one-bit bitmap of the device's size.
  context->pitch_ = MonoBitmap::PitchFor(width);
  // All bits set is a white page. The surface objects below keep pointers into this buffer, so it
  // must not be resized afterwards.
  context->page_.assign(context->pitch_ * static_cast<std::size_t>(height), 0xFF);
  SURFOBJ& page = context->pageObject_;
  page.sizlBitmap = {width, height};
  page.cjBits = static_cast<ULONG>(context->page_.size());
  page.pvBits = context->page_.data();
  page.pvScan0 = context->page_.data();
  page.lDelta = static_cast<LONG>(context->pitch_);
  page.iBitmapFormat = BMF_1BPP;
  page.iType = STYPE_BITMAP;
  page.dhpdev = context->dhpdev_;
  deviceSurface->dhpdev = context->dhpdev_;
  // The driver's surface and pageObject_ describe the same memory, so whatever is drawn on the
  // page shows through both.
  deviceSurface->pvBits = page.pvBits;
  deviceSurface->pvScan0 = page.pvScan0;
  deviceSurface->lDelta = page.lDelta;
  deviceSurface->cjBits = page.cjBits;
  return context;
}

PrinterContext::~PrinterContext() { Disable(); }

// Looked up afresh on each call, so a surface the driver has deleted itself comes back as nullptr
// and not as a stale pointer.
SURFOBJ* PrinterContext::DeviceSurface() { return hsurf_ == nullptr ? nullptr : SurfaceObject(hsurf_); }

void PrinterContext::Disable() {
  if (dhpdev_ == nullptr) return;
  // The surface goes before the device it belongs to. Clearing dhpdev_ afterwards makes a second
  // Disable do nothing.
  if (hsurf_ != nullptr) Entry<PFN_DrvDisableSurface>(DRV_INDEX_DisableSurface)(dhpdev_);
  hsurf_ = nullptr;
  Entry<PFN_DrvDisablePDEV>(DRV_INDEX_DisablePDEV)(dhpdev_);
  dhpdev_ = nullptr;
  // The default palette is given up only after the device is off. If the driver has already
  // deleted it, the call just returns FALSE.
  if (devInfo_.hpalDefault != nullptr) EngDeletePalette(devInfo_.hpalDefault);
  devInfo_.hpalDefault = nullptr;
}

void PrinterContext::Release() { Disable(); }

MonoBitmap PrinterContext::Surface() {
  // A view, not a copy: drawing through it changes the page that EndPage hands to the driver.
  return MonoBitmap::TopDown(page_.data(), pageObject_.sizlBitmap.cx, pageObject_.sizlBitmap.cy, pitch_);
}

// Answers from what the driver filled in when it was enabled, without calling it again. An unknown
// index gives 0.
int PrinterContext::DeviceCaps(int index) const {
  switch (index) {
    case TECHNOLOGY:
      return static_cast<int>(caps_.ulTechnology);
    case HORZSIZE:
      return static_cast<int>(caps_.ulHorzSize);
    case VERTSIZE:
      return static_cast<int>(caps_.ulVertSize);
    case HORZRES:
      return static_cast<int>(caps_.ulHorzRes);
    case VERTRES:
      return static_cast<int>(caps_.ulVertRes);
    case BITSPIXEL:
      return static_cast<int>(caps_.cBitsPixel);
    case PLANES:
      return static_cast<int>(caps_.cPlanes == 0 ? 1 : caps_.cPlanes);
    case NUMCOLORS:
      return static_cast<int>(caps_.ulNumColors);
    case RASTERCAPS:
      return static_cast<int>(caps_.flRaster);
    case LOGPIXELSX:
      return static_cast<int>(caps_.ulLogPixelsX);
    case LOGPIXELSY:
      return static_cast<int>(caps_.ulLogPixelsY);
    case PHYSICALWIDTH:
      return caps_.szlPhysSize.cx;
    case PHYSICALHEIGHT:
      return caps_.szlPhysSize.cy;
    case PHYSICALOFFSETX:
      return caps_.ptlPhysOffset.x;
    case PHYSICALOFFSETY:
      return caps_.ptlPhysOffset.y;
    default:
      return 0;
  }
}

int PrinterContext::StartDoc(const DOCINFOW* info) {
  // Shared by all printer contexts, so two jobs started at once get different numbers.
  static std::atomic<DWORD> nextJob = 1;
  if (dhpdev_ == nullptr || docOpen_) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Copied because the driver's entry takes a writable string. A missing name becomes an empty
  // one.
  std::u16string name = info != nullptr && info->lpszDocName != nullptr ? info->lpszDocName : u"";
  DWORD job = nextJob++;
  if (!Entry<PFN_DrvStartDoc>(DRV_INDEX_StartDoc)(DeviceSurface(), name.data(), job)) {
    SetLastError(ERROR_WRITE_FAULT);
    return SP_ERROR;
  }
  docOpen_ = true;
  // Dropping the top bit keeps the job number from looking like a negative error code. The driver
  // was given the full number.
  return static_cast<int>(job & 0x7FFFFFFF);
}

int PrinterContext::EndDoc() {
  if (!docOpen_) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Cleared before the driver is called, so the document counts as closed even if the driver
  // fails, and StartDoc can be used again.
  docOpen_ = false;
  pageOpen_ = false;
  if (!Entry<PFN_DrvEndDoc>(DRV_INDEX_EndDoc)(DeviceSurface(), 0)) {
    SetLastError(ERROR_WRITE_FAULT);
    return SP_ERROR;
  }
  return 1;
}

int PrinterContext::AbortDoc() {
  if (!docOpen_) return 1;  // nothing to abort
  docOpen_ = false;
  pageOpen_ = false;
  // Uses the same driver entry as EndDoc; only the flag tells the driver that the job is
  // abandoned.
  if (!Entry<PFN_DrvEndDoc>(DRV_INDEX_EndDoc)(DeviceSurface(), ED_ABORTDOC)) {
    SetLastError(ERROR_WRITE_FAULT);
    return SP_ERROR;
  }
  return 1;
}

int PrinterContext::StartPage() {
  if (!docOpen_) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Blanked in place before the driver is told. Calling StartPage again without EndPage therefore
  // discards what was drawn.
  std::fill(page_.begin(), page_.end(), 0xFF);
  if (!Entry<PFN_DrvStartPage>(DRV_INDEX_StartPage)(DeviceSurface())) {
    SetLastError(ERROR_WRITE_FAULT);
    return SP_ERROR;
  }
  pageOpen_ = true;
  return 1;
}

int PrinterContext::EndPage() {
  if (!pageOpen_) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Cleared first, so a page that fails cannot be sent a second time without a new StartPage.
  pageOpen_ = false;
  // The driver is handed the whole page as one band; it sends the lines up
  // to its page-line limit.
  RECTL band{0, 0, pageObject_.sizlBitmap.cx, pageObject_.sizlBitmap.cy};
  POINTL origin{0, 0};
  // The result is kept and tested last, because the ports are settled even when the copy failed:
  // part of the page may already have been sent.
  const BOOL copied = Entry<PFN_DrvCopyBits>(DRV_INDEX_CopyBits)(DeviceSurface(), &pageObject_, nullptr,
                                                                 nullptr, &band, &origin);
  // The driver's sends may still be on their way to the port: the page is
  // printed once the port has taken them all.
  if (!host::SettlePrinterPorts() || !copied) {
    SetLastError(ERROR_WRITE_FAULT);
    return SP_ERROR;
  }
  return 1;
}

int PrinterContext::Escape(int code, int inSize, const void* in, int outSize, void* out) {
  if (dhpdev_ == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null buffer or a negative size is passed on as zero bytes, so the driver is not given a
  // length without memory behind it.
  ULONG inBytes = in == nullptr || inSize < 0 ? 0 : static_cast<ULONG>(inSize);
  ULONG outBytes = out == nullptr || outSize < 0 ? 0 : static_cast<ULONG>(outSize);
  ULONG result = Entry<PFN_DrvEscape>(DRV_INDEX_Escape)(dhpdev_, DeviceSurface(), static_cast<ULONG>(code),
                                                        inBytes, const_cast<void*>(in), outBytes, out);
  // The escape's command reaches the device before the call returns. A
  // command that did not get through does not change the escape's result,
  // as when the driver's own send fails.
  const DWORD error = GetLastError();
  host::SettlePrinterPorts();
  // Settling may set an error of its own. This keeps the driver's, such as the
  // ERROR_INVALID_FUNCTION of the default entry.
  SetLastError(error);
  return static_cast<int>(result);
}

}  // namespace ce::gdi
