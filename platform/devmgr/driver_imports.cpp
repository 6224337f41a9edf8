// The platform calls that stream drivers take from the program that loads
// them. Referencing them here keeps them in every program that links the
// device manager, so that a driver library never meets an undefined call.
#include "platform/devmgr/devmgr.h"
#include "platform/kernel/kernel.h"

#include <cstdio>

namespace ce {

// FIXME: a stand-in for the kernel's debug output until it is in the tree;
// weak, so that the kernel's own NKDbgPrintfW takes its place.
__attribute__((weak)) void NKDbgPrintfW(LPCWSTR format, ...) {
  if (format == nullptr) return;
  for (const WCHAR* p = format; *p != 0; ++p) std::fputc(*p < 0x80 ? static_cast<char>(*p) : '?', stderr);
}

}  // namespace ce

namespace ce::host {

using AnyCall = void (*)();

extern const AnyCall kStreamDriverImports[];
__attribute__((used)) const AnyCall kStreamDriverImports[] = {
    reinterpret_cast<AnyCall>(&NKDbgPrintfW),
    reinterpret_cast<AnyCall>(&GetLastError),
    reinterpret_cast<AnyCall>(&SetLastError),
    reinterpret_cast<AnyCall>(&CreateThread),
    reinterpret_cast<AnyCall>(&CeSetThreadPriority),
    reinterpret_cast<AnyCall>(&CeSetThreadQuantum),
    reinterpret_cast<AnyCall>(&CreateEventW),
    reinterpret_cast<AnyCall>(&SetEvent),
    reinterpret_cast<AnyCall>(&ResetEvent),
    reinterpret_cast<AnyCall>(&WaitForSingleObject),
    reinterpret_cast<AnyCall>(&WaitForMultipleObjects),
    reinterpret_cast<AnyCall>(&CloseHandle),
    reinterpret_cast<AnyCall>(&Sleep),
    reinterpret_cast<AnyCall>(&GetTickCount),
    reinterpret_cast<AnyCall>(&InitializeCriticalSection),
    reinterpret_cast<AnyCall>(&DeleteCriticalSection),
    reinterpret_cast<AnyCall>(&EnterCriticalSection),
    reinterpret_cast<AnyCall>(&LeaveCriticalSection),
    reinterpret_cast<AnyCall>(&DisableThreadLibraryCalls),
    reinterpret_cast<AnyCall>(&DeviceIoControl),
    reinterpret_cast<AnyCall>(&OpenDevice),
};

}  // namespace ce::host
