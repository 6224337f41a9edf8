// The platform calls that stream drivers take from the program that loads
// them. Referencing them here keeps them in every program that links the
// device manager, so that a driver library never meets an undefined call.
#include "platform/devmgr/devmgr.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"

namespace ce::host {

using AnyCall = void (*)();

extern const AnyCall kStreamDriverImports[];
__attribute__((used)) const AnyCall kStreamDriverImports[] = {
    reinterpret_cast<AnyCall>(&NKDbgPrintfW),
    reinterpret_cast<AnyCall>(&GetLastError),
    reinterpret_cast<AnyCall>(&SetLastError),
    reinterpret_cast<AnyCall>(&CreateThread),
    reinterpret_cast<AnyCall>(&TerminateThread),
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
    reinterpret_cast<AnyCall>(&CreateFileW),
    reinterpret_cast<AnyCall>(&ReadFile),
    reinterpret_cast<AnyCall>(&WriteFile),
    reinterpret_cast<AnyCall>(&OutputDebugStringW),
};

}  // namespace ce::host
