// Stream entry points of "LPT1:" and the driver's thread.
//
// When the device manager attaches the library, it opens the engine
// "RTT1:", creates the event "SpoolerStartPrint" and starts SpoolerThread,
// which hands PortRing to the engine each time the event is set.

#include <memory>

#include "drivers/parshim/engine_link.h"
#include "drivers/parshim/port_driver.h"
#include "platform/devmgr/devmgr.h"
#include "platform/devmgr/stream_driver.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"

namespace parshim {
namespace {

// The engine's open handle; INVALID_HANDLE_VALUE when "RTT1:" could not be
// opened, and every engine call then fails.
class DeviceEngineLink final : public EngineLink {
 public:
  ce::BOOL Control(ce::DWORD code, const void* in, ce::DWORD inSize, void* out, ce::DWORD outSize,
                   ce::DWORD* returned) override {
    // Fails without touching `returned`, so callers must go by the result.
    if (hRTT == ce::INVALID_HANDLE_VALUE || hRTT == nullptr) return ce::FALSE;
    return ce::DeviceIoControl(hRTT, code, const_cast<void*>(in), inSize, out, outSize, returned, nullptr);
  }
  ce::HANDLE hRTT = ce::INVALID_HANDLE_VALUE;
};

DeviceEngineLink g_engine;
ce::HANDLE hStartPrintEvent = nullptr;
ce::HANDLE hSpoolerThread = nullptr;
// The callback reads the event handle when it is called, not when g_port is built, so the port can
// exist before AttachProcess creates the event. Without an event a start request does nothing.
PortDriver g_port(g_engine, [] {
  if (hStartPrintEvent != nullptr) ce::SetEvent(hStartPrintEvent);
});

ce::DWORD SpoolerThread(ce::LPVOID) {
  for (;;) {
    // The event resets itself when the wait ends. Several starts signalled during one drain
    // therefore collapse into a single further pass.
    ce::WaitForSingleObject(hStartPrintEvent, ce::INFINITE);
    ce::NKDbgPrintfW(u"SpoolerThread Wr=%d, Rd=%d\r\n", static_cast<int>(g_port.Ring().WriteIndex()),
                     static_cast<int>(g_port.Ring().ReadIndex()));
    g_port.DrainRing();
  }
}

void AttachProcess(ce::HINSTANCE instance) {
  ce::NKDbgPrintfW(u"LPT : DLL_PROCESS_ATTACH\r\n");
  ce::DisableThreadLibraryCalls(instance);
  g_engine.hRTT =
      ce::CreateFileW(u"RTT1:", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0x10000006, nullptr);
  if (g_engine.hRTT == ce::INVALID_HANDLE_VALUE) ce::NKDbgPrintfW(u"LPT : cannot open RTT1:\r\n");
  // The event must exist before the thread, which waits on it at once, and the engine is opened
  // before both because draining calls it. The event is auto-reset and starts unsignalled.
  hStartPrintEvent = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, u"SpoolerStartPrint");
  hSpoolerThread = ce::CreateThread(nullptr, 0, SpoolerThread, nullptr, 0, nullptr);
  if (hSpoolerThread != nullptr) {
    ce::CeSetThreadPriority(hSpoolerThread, 10);
    ce::CeSetThreadQuantum(hSpoolerThread, 5);
  }
}

// Stops SpoolerThread (it waits in a platform wait between drains) and
// closes the engine, so that the library can be unloaded.
void DetachProcess() {
  // The thread goes first, since it waits on the event and calls the engine, whose handles are
  // closed below. The wait of up to 10 seconds lets the termination take effect before they go.
  if (hSpoolerThread != nullptr) {
    ce::TerminateThread(hSpoolerThread, 0);
    ce::WaitForSingleObject(hSpoolerThread, 10000);
    ce::CloseHandle(hSpoolerThread);
    hSpoolerThread = nullptr;
  }
  if (hStartPrintEvent != nullptr) ce::CloseHandle(hStartPrintEvent);
  // Cleared so that the start callback of g_port finds no event and does not signal a closed
  // handle.
  hStartPrintEvent = nullptr;
  if (g_engine.hRTT != ce::INVALID_HANDLE_VALUE && g_engine.hRTT != nullptr) ce::CloseHandle(g_engine.hRTT);
  g_engine.hRTT = ce::INVALID_HANDLE_VALUE;
}

}  // namespace
}  // namespace parshim

using namespace parshim;

// Loading succeeds even when "RTT1:" could not be opened; the failure then shows in each engine
// call.
PLOVEN_DRIVER_EXPORT ce::BOOL DllMain(ce::HINSTANCE instance, ce::DWORD reason, ce::LPVOID) {
  if (reason == ce::DLL_PROCESS_ATTACH) AttachProcess(instance);
  if (reason == ce::DLL_PROCESS_DETACH) DetachProcess();
  return ce::TRUE;
}

// The value returned here comes back as the device context of LPT_Open. There is no state per
// device: every entry point works on the one g_port.
PLOVEN_DRIVER_EXPORT ce::DWORD LPT_Init(ce::DWORD context) {
  ce::NKDbgPrintfW(u"LPT_Init IN!\r\n");
  return context;
}

PLOVEN_DRIVER_EXPORT ce::BOOL LPT_Deinit(ce::DWORD) {
  ce::NKDbgPrintfW(u"LPT_DEITNI\r\n");
  return ce::TRUE;
}

// Zero tells the device manager that the open failed, which happens when g_port refuses it. On
// success the device context doubles as the open handle, so the calls that follow can ignore it.
PLOVEN_DRIVER_EXPORT ce::DWORD LPT_Open(ce::DWORD deviceContext, ce::DWORD, ce::DWORD) {
  ce::NKDbgPrintfW(u"LPT_OPEN\r\n");
  if (!g_port.Open()) return 0;
  return deviceContext;
}

PLOVEN_DRIVER_EXPORT ce::BOOL LPT_Close(ce::DWORD) {
  g_port.Close();
  ce::NKDbgPrintfW(u"LPT_CLOSE\r\n");
  return ce::TRUE;
}

PLOVEN_DRIVER_EXPORT ce::DWORD LPT_Write(ce::DWORD, ce::LPCVOID buffer, ce::DWORD length) {
  return g_port.Write(buffer, length);
}

PLOVEN_DRIVER_EXPORT ce::DWORD LPT_Read(ce::DWORD, ce::LPVOID buffer, ce::DWORD length) {
  return g_port.Read(buffer, length);
}

// The port is a plain stream without a position, so every seek reports failure.
PLOVEN_DRIVER_EXPORT ce::DWORD LPT_Seek(ce::DWORD, ce::LONG, ce::DWORD) {
  ce::NKDbgPrintfW(u"LPT_SEEK\r\n");
  return 0xFFFFFFFF;
}

PLOVEN_DRIVER_EXPORT void LPT_PowerUp(ce::DWORD) { ce::NKDbgPrintfW(u"LPT_POWERUP\r\n"); }

PLOVEN_DRIVER_EXPORT void LPT_PowerDown(ce::DWORD) { ce::NKDbgPrintfW(u"LPT_POWERDOWN\r\n"); }

PLOVEN_DRIVER_EXPORT ce::BOOL LPT_IOControl(ce::DWORD, ce::DWORD code, ce::BYTE* in, ce::DWORD inSize,
                                            ce::BYTE* out, ce::DWORD outSize, ce::DWORD* returned) {
  return g_port.IOControl(code, in, inSize, out, outSize, returned);
}
