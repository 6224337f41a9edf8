// libPAGEDRV.so driven through its one export and the driver table it fills,
// with engine callbacks that record what the driver asks of the engine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/devmgr/devmgr.h"
#include "platform/gdi/winddi.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/prnport/prnport.h"

namespace ce {
namespace {

// What the engine callbacks were asked.
struct EngineLog {
  int palettesMade = 0;
  int palettesDeleted = 0;
  // Set by a test to make CreatePalette fail; the other fields record what happened.
  bool refusePalette = false;
  ULONG paletteMode = 0;
  SIZEL surfaceSize{};
  ULONG surfaceFormat = 0;
  int surfacesDeleted = 0;
  int platformEnables = 0;
} g_engine;

// The addresses of these tokens serve as handles. Nothing reads through them; the tests only
// compare them.
int g_paletteToken = 0;
int g_surfaceToken = 0;

HSURF CreateSurface(DHSURF, SIZEL size, ULONG format) {
  g_engine.surfaceSize = size;
  g_engine.surfaceFormat = format;
  return &g_surfaceToken;
}
BOOL DeleteSurface(HSURF) {
  ++g_engine.surfacesDeleted;
  return TRUE;
}
HPALETTE CreatePalette(ULONG mode, ULONG, ULONG*, FLONG, FLONG, FLONG) {
  // The mode is recorded even for a refused palette, while palettesMade counts those handed out.
  g_engine.paletteMode = mode;
  if (g_engine.refusePalette) return nullptr;
  ++g_engine.palettesMade;
  return &g_paletteToken;
}
BOOL DeletePalette(HPALETTE) {
  ++g_engine.palettesDeleted;
  return TRUE;
}
int g_device = 0;
// Leaves the capabilities and device info alone, so what a test finds there was put there by the
// driver or by the test. Each call returns the same handle.
DHPDEV PlatformEnablePDEV(DEVMODEW*, LPWSTR, ULONG, HSURF*, ULONG, GDIINFO*, ULONG, DEVINFO*, HDEV, LPWSTR,
                          HANDLE) {
  ++g_engine.platformEnables;
  return &g_device;
}
// Its address marks a table slot that nobody has filled, and it is never meant to be called.
void Unused() {}

// "LPT1:" that takes every block and answers nothing.
class NullPort final : public host::StreamDevice {
 public:
  DWORD Open(DWORD, DWORD) override { return 1; }
  BOOL Close(DWORD) override { return TRUE; }
  DWORD Read(DWORD, void*, DWORD) override { return 0; }
  // Reports the full count as written, so a send to this port never looks short.
  DWORD Write(DWORD, const void*, DWORD count) override { return count; }
  BOOL IOControl(DWORD, DWORD, BYTE*, DWORD, BYTE* out, DWORD outSize, DWORD* returned) override {
    // Answers any control code with four zero bytes and leaves an output of fewer than four
    // untouched.
    if (outSize >= 4) std::memset(out, 0, 4);
    *returned = 4;
    return TRUE;
  }
};

class PagedrvEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is a global, so counts from an earlier test would otherwise carry over.
    g_engine = {};
    // The library is not closed again, so later tests get the image already loaded, with its
    // device count and port as the last test left them. A test that enables a device therefore has
    // to disable it, or the next enable would take the shared path.
    library = dlopen((std::string(PLOVEN_BIN_DIR) + "/libPAGEDRV.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto enable = reinterpret_cast<PFN_DrvEnableDriver>(dlsym(library, "DrvEnableDriver"));
    ASSERT_NE(enable, nullptr);
    for (auto& entry : table) entry = &Unused;
    // Has to be in place before the driver is enabled, because that call saves the table's entries
    // and later asks this one for the device handle.
    table[DRV_INDEX_EnablePDEV] = reinterpret_cast<PFN>(&PlatformEnablePDEV);
    for (auto& entry : callbacks) entry = &Unused;
    callbacks[ENG_INDEX_CreateDeviceSurface] = reinterpret_cast<PFN>(&CreateSurface);
    callbacks[ENG_INDEX_DeleteSurface] = reinterpret_cast<PFN>(&DeleteSurface);
    callbacks[ENG_INDEX_CreatePalette] = reinterpret_cast<PFN>(&CreatePalette);
    callbacks[ENG_INDEX_DeletePalette] = reinterpret_cast<PFN>(&DeletePalette);
    ASSERT_TRUE(enable(DDI_DRIVER_VERSION, DRV_TABLE_SIZE, table, callbacks));
  }
  void TearDown() override {
    // The server goes before the devices, so it is not left running over a port that has been
    // removed.
    server.reset();
    host::DeregisterAllDevices();
  }

  template <typename F>
  F Entry(ULONG index) {
    return reinterpret_cast<F>(table[index]);
  }

  void StartPort() {
    // Registered ahead of the server, so that "LPT1:" is already there when the server starts.
    ASSERT_TRUE(host::RegisterDevice(u"LPT1:", std::make_shared<NullPort>()));
    server = host::PrinterPortServer::Start();
    ASSERT_NE(server, nullptr);
  }

  DHPDEV EnablePDEV(DEVMODEW* mode, GDIINFO* caps, DEVINFO* info) {
    // The parameter is a writable string, so the name sits in a local buffer that lasts for the
    // call and not in a literal.
    std::u16string port = u"LPT1:";
    return Entry<PFN_DrvEnablePDEV>(DRV_INDEX_EnablePDEV)(mode, port.data(), 0, nullptr, sizeof(GDIINFO),
                                                          caps, sizeof(DEVINFO), info, nullptr, nullptr,
                                                          nullptr);
  }

  testing::TempDeviceRoot root;
  void* library = nullptr;
  PFN table[DRV_TABLE_SIZE];
  PFN callbacks[ENG_TABLE_SIZE];
  std::unique_ptr<host::PrinterPortServer> server;
};

TEST_F(PagedrvEntryTest, TableHoldsTheDriversEntriesAndKeepsTheRest) {
  // These are the twelve slots DrvEnableDriver replaces.
  for (ULONG index : {0u, 1u, 2u, 3u, 11u, 14u, 17u, 22u, 23u, 24u, 25u, 26u}) {
    EXPECT_NE(table[index], reinterpret_cast<PFN>(&Unused)) << index;
  }
  // Slots between and behind the driver's own, 27 being the last one it saves and 31 lying beyond
  // the saved range.
  for (ULONG index : {4u, 5u, 12u, 27u, 31u})
    EXPECT_EQ(table[index], reinterpret_cast<PFN>(&Unused)) << index;
  EXPECT_FALSE(Entry<PFN_DrvSetPalette>(DRV_INDEX_SetPalette)(nullptr, nullptr, 0, 0, 0));
}

TEST_F(PagedrvEntryTest, ModesAreOneEmbeddedPrinter) {
  auto getModes = Entry<PFN_DrvGetModes>(DRV_INDEX_GetModes);
  EXPECT_EQ(getModes(nullptr, 0, nullptr), 192u);
  // Eight bytes more than the 192-byte mode, so a write past its end would show at index 192.
  std::vector<BYTE> buffer(200, 0xEE);
  auto* mode = reinterpret_cast<DEVMODEW*>(buffer.data());
  // The size is wrong but the buffer is real, so the result must be 0 and not the size that a null
  // buffer gets.
  EXPECT_EQ(getModes(nullptr, 100, mode), 0u);
  EXPECT_EQ(buffer[0], 0xEE) << "a wrong size leaves the buffer alone";
  ASSERT_EQ(getModes(nullptr, 192, mode), 192u);
  EXPECT_EQ(std::u16string(mode->dmDeviceName), u"EMBEDDED PRINTER");
  EXPECT_EQ(mode->dmSpecVersion, 0x0400);
  EXPECT_EQ(mode->dmSize, 192);
  EXPECT_EQ(mode->dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(mode->dmPaperLength, 1200);
  EXPECT_EQ(mode->dmPaperWidth, 576);
  EXPECT_EQ(mode->dmCopies, 1);
  EXPECT_EQ(mode->dmPrintQuality, 203);
  EXPECT_EQ(mode->dmColor, DMCOLOR_MONOCHROME);
  EXPECT_EQ(mode->dmYResolution, 203);
  EXPECT_EQ(mode->dmBitsPerPel, 1u);
  EXPECT_EQ(buffer[192], 0xEE);
}

TEST_F(PagedrvEntryTest, DeviceCapabilitiesForEveryMode) {
  StartPort();
  struct Case {
    SHORT orientation;
    SHORT colour;
  };
  // Neither landscape nor colour changes the reported device; all three modes expect the same
  // figures.
  for (Case c : {Case{DMORIENT_PORTRAIT, DMCOLOR_MONOCHROME}, Case{DMORIENT_LANDSCAPE, DMCOLOR_MONOCHROME},
                 Case{DMORIENT_PORTRAIT, DMCOLOR_COLOR}}) {
    DEVMODEW mode{};
    mode.dmSize = 192;
    mode.dmOrientation = c.orientation;
    mode.dmColor = c.colour;
    GDIINFO caps{};
    // Includes the palette flag, 0x0100, next to three others, so the test sees that one cleared
    // and the rest survive.
    caps.flRaster = 0x0F00;
    DEVINFO info{};
    DHPDEV device = EnablePDEV(&mode, &caps, &info);
    ASSERT_EQ(device, &g_device) << "the platform's device handle";
    EXPECT_EQ(g_engine.paletteMode, PAL_BGR);
    EXPECT_EQ(info.hpalDefault, &g_paletteToken);
    EXPECT_EQ(caps.ulTechnology, DT_RASPRINTER);
    EXPECT_EQ(caps.ulHorzSize, 72u);
    EXPECT_EQ(caps.ulVertSize, 30u);
    EXPECT_EQ(caps.ulHorzRes, 576u);
    EXPECT_EQ(caps.ulVertRes, 576u);
    EXPECT_EQ(caps.cBitsPixel, 1u);
    EXPECT_EQ(caps.ulNumColors, 2u);
    EXPECT_EQ(caps.flRaster, 0x0E00u) << "the palette flag is cleared, the rest kept";
    EXPECT_EQ(caps.ulLogPixelsX, 203u);
    EXPECT_EQ(caps.ulLogPixelsY, 203u);
    EXPECT_EQ(caps.szlPhysSize.cx, 576);
    EXPECT_EQ(caps.szlPhysSize.cy, 576);

    HSURF surface = Entry<PFN_DrvEnableSurface>(DRV_INDEX_EnableSurface)(device);
    EXPECT_EQ(surface, &g_surfaceToken);
    EXPECT_EQ(g_engine.surfaceSize.cx, 576);
    EXPECT_EQ(g_engine.surfaceSize.cy, 576);
    EXPECT_EQ(g_engine.surfaceFormat, 5u);
    Entry<PFN_DrvDisableSurface>(DRV_INDEX_DisableSurface)(device);
    // Brings the device count back to zero, so the next mode allocates its own buffers and opens
    // the port anew, where it would otherwise share this one.
    Entry<PFN_DrvDisablePDEV>(DRV_INDEX_DisablePDEV)(device);
  }
  EXPECT_EQ(g_engine.surfacesDeleted, 3);
}

TEST_F(PagedrvEntryTest, NoPortOrNoPaletteFailsTheDevice) {
  GDIINFO caps{};
  DEVINFO info{};
  // The palette and the platform's device both succeed here, and the failure comes last, at the
  // port. This is why one palette was made and has to be deleted.
  EXPECT_EQ(EnablePDEV(nullptr, &caps, &info), nullptr) << "no device running: the port does not open";
  EXPECT_EQ(g_engine.palettesMade, 1);
  EXPECT_EQ(g_engine.palettesDeleted, 1) << "the default palette goes with the failed device";
  EXPECT_EQ(info.hpalDefault, nullptr);

  StartPort();
  g_engine.refusePalette = true;
  EXPECT_EQ(EnablePDEV(nullptr, &caps, &info), nullptr);
  // The one call is from the first attempt; the second returned before it reached the platform.
  EXPECT_EQ(g_engine.platformEnables, 1) << "without a palette the platform is not asked";
}

}  // namespace
}  // namespace ce
