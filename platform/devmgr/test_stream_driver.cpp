// A small stream driver with prefix TST for the device manager's tests: it
// echoes what is written, answers one control code and counts its calls.
#include <cstring>

#include "platform/devmgr/stream_driver.h"

namespace {
int g_attaches = 0;
int g_opens = 0;
unsigned char g_last[64] = {};
ce::DWORD g_lastLength = 0;
}  // namespace

PLOVEN_DRIVER_EXPORT ce::BOOL DllMain(ce::HINSTANCE, ce::DWORD reason, ce::LPVOID) {
  if (reason == ce::DLL_PROCESS_ATTACH) ++g_attaches;
  return ce::TRUE;
}
PLOVEN_DRIVER_EXPORT ce::DWORD TST_Init(ce::DWORD context) { return context + 100; }
PLOVEN_DRIVER_EXPORT ce::BOOL TST_Deinit(ce::DWORD) { return ce::TRUE; }
PLOVEN_DRIVER_EXPORT ce::DWORD TST_Open(ce::DWORD context, ce::DWORD, ce::DWORD) {
  ++g_opens;
  return context;
}
PLOVEN_DRIVER_EXPORT ce::BOOL TST_Close(ce::DWORD) { return ce::TRUE; }
PLOVEN_DRIVER_EXPORT ce::DWORD TST_Write(ce::DWORD, ce::LPCVOID buffer, ce::DWORD count) {
  if (count > sizeof(g_last)) return 0xFFFFFFFF;
  std::memcpy(g_last, buffer, count);
  g_lastLength = count;
  return count;
}
PLOVEN_DRIVER_EXPORT ce::DWORD TST_Read(ce::DWORD, ce::LPVOID buffer, ce::DWORD count) {
  ce::DWORD n = count < g_lastLength ? count : g_lastLength;
  std::memcpy(buffer, g_last, n);
  return n;
}
PLOVEN_DRIVER_EXPORT ce::DWORD TST_Seek(ce::DWORD, ce::LONG, ce::DWORD) { return 0xFFFFFFFF; }
PLOVEN_DRIVER_EXPORT void TST_PowerUp(ce::DWORD) {}
PLOVEN_DRIVER_EXPORT void TST_PowerDown(ce::DWORD) {}
// Code 1 answers the number of attaches, opens and the open context.
PLOVEN_DRIVER_EXPORT ce::BOOL TST_IOControl(ce::DWORD openContext, ce::DWORD code, ce::BYTE*, ce::DWORD,
                                            ce::BYTE* out, ce::DWORD outSize, ce::DWORD* returned) {
  if (code != 1 || outSize < 12) return ce::FALSE;
  ce::DWORD values[3] = {static_cast<ce::DWORD>(g_attaches), static_cast<ce::DWORD>(g_opens), openContext};
  std::memcpy(out, values, sizeof(values));
  *returned = sizeof(values);
  return ce::TRUE;
}
