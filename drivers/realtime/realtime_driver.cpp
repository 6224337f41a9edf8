#include "drivers/realtime/realtime_driver.h"

#include "drivers/realtime/debug_output.h"
#include "drivers/realtime/realtime_engine.h"

namespace {

// The engine of this library. It lives until the library is detached, which
// stops its threads before the code goes away.
realtime::Engine* g_engine = nullptr;

constexpr ce::DWORD kDllProcessDetach = 0;
constexpr ce::DWORD kDllProcessAttach = 1;

}  // namespace

ce::BOOL DllMain(ce::HINSTANCE instance, ce::DWORD reason, ce::LPVOID) {
  if (reason == kDllProcessAttach) {
    realtime::DebugPrint("RTT : DLL_PROCESS_ATTACH\r\n");
    ce::DisableThreadLibraryCalls(instance);
  } else if (reason == kDllProcessDetach && g_engine != nullptr) {
    g_engine->Shutdown();
    delete g_engine;
    g_engine = nullptr;
  }
  return ce::TRUE;
}

ce::DWORD RTT_Init(ce::DWORD context) {
  if (g_engine == nullptr) {
    g_engine = new realtime::Engine;
    g_engine->Init();
  }
  return context;
}

// The device manager deinitialises a device only when it removes it (shut-
// down, tests); the engine then stops, so that a later RTT_Init starts a
// fresh one instead of leaving the old threads on hardware that has gone.
ce::BOOL RTT_Deinit(ce::DWORD) {
  if (g_engine != nullptr) {
    g_engine->Shutdown();
    delete g_engine;
    g_engine = nullptr;
  }
  return 1;
}
ce::DWORD RTT_Open(ce::DWORD, ce::DWORD, ce::DWORD) { return 1; }
ce::BOOL RTT_Close(ce::DWORD) { return 1; }
ce::DWORD RTT_Read(ce::DWORD, ce::LPVOID, ce::DWORD) { return 0; }
ce::DWORD RTT_Write(ce::DWORD, ce::LPCVOID, ce::DWORD) { return 0; }
ce::DWORD RTT_Seek(ce::DWORD, ce::LONG, ce::DWORD) { return 0; }

ce::BOOL RTT_IOControl(ce::DWORD, ce::DWORD code, ce::BYTE* in, ce::DWORD inSize, ce::BYTE* out,
                       ce::DWORD outSize, ce::DWORD* returned) {
  if (g_engine == nullptr) {
    ce::SetLastError(ce::ERROR_NOT_READY);
    return ce::FALSE;
  }
  return g_engine->IoControl(code, in, inSize, out, outSize, returned);
}

void RTT_PowerUp(ce::DWORD) {}
void RTT_PowerDown(ce::DWORD) {}
