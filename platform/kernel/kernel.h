// Kernel services of the device: threads, events, waits, time, processes,
// last error and debug output.
//
// The calls keep the device's names and argument order; arguments the
// printer's code never uses are kept where they cost nothing, so that code
// reads as it would on the device. Handles are opaque; CloseHandle takes
// any kernel handle (thread, event, process, file).
#pragma once

#include "platform/base/ce_types.h"

namespace ce {

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// --- last error ----------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD error);

// --- threads ---------------------------------------------------------------
// Starts `start(parameter)` on a new thread. Returns the thread handle, or
// nullptr with the last error set. `stackSize` and `attributes` are ignored.
// With CREATE_SUSPENDED the thread waits for ResumeThread.
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, DWORD stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId);
DWORD ResumeThread(HANDLE thread);
// Exit code of a thread: STILL_ACTIVE while it runs, else what its routine
// returned (or the code given to ExitThread / TerminateThread).
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// Ends a thread from outside. A thread blocked in a platform wait (events,
// Sleep, sockets, serial, message loop) is woken and unwound there; a thread
// that never reaches a platform wait cannot be ended and FALSE is returned
// after a grace time. Never ends the process. Terminating the calling thread
// is ExitThread.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
[[noreturn]] void ExitThread(DWORD exitCode);
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();

// Thread priorities 0 (highest) … 255 as on the device; on the PC a higher
// priority is advisory (a real-time policy is used only when the host
// allows it). The quantum is recorded and otherwise ignored.
BOOL CeSetThreadPriority(HANDLE thread, int priority);
int CeGetThreadPriority(HANDLE thread);
BOOL CeSetThreadQuantum(HANDLE thread, DWORD milliseconds);
inline constexpr int THREAD_PRIORITY_NORMAL = 0;  // relative form, for SetThreadPriority
BOOL SetThreadPriority(HANDLE thread, int priority);

// --- events and waits ------------------------------------------------------
// Named events are shared by name within the process (device drivers and the
// spooler each live in one process).
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);
// Waits for an event, a thread or a process to be signalled. Returns
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. The timeout is device time:
// with a device speed X (device_clock.h) it lasts 1/X of it on the host. An interruptible wait: a
// TerminateThread on the waiting thread ends it here.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);

// Sleep(0) yields. Interruptible like a wait. Device time, as the timeouts.
void Sleep(DWORD milliseconds);
// Milliseconds of device time since the process's platform started
// (monotonic, wraps at 2^32; runs at the device's speed).
DWORD GetTickCount();

// Critical sections, for the platform's own and the drivers' short locks.
struct CRITICAL_SECTION {
  void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);

// --- device time -----------------------------------------------------------
// Device time is host UTC time plus an offset shared by every process of one
// device (kept in the device root). SetSystemTime moves only the offset.
void GetSystemTime(SYSTEMTIME* time);
void GetLocalTime(SYSTEMTIME* time);  // the device keeps UTC as local time
BOOL SetSystemTime(const SYSTEMTIME* time);
BOOL SetLocalTime(const SYSTEMTIME* time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// --- processes -------------------------------------------------------------
struct STARTUPINFOW {
  DWORD cb;
};
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
// Starts the executable at a device path (e.g. "\ResidentFlash\KSpooler.EXE")
// as a new host process of this device; `commandLine` is split on blanks into
// its arguments. Returns FALSE with ERROR_FILE_NOT_FOUND / ERROR_BAD_FORMAT /
// ERROR_ACCESS_DENIED when the file is missing or not executable.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
DWORD GetCurrentProcessId();
[[noreturn]] void ExitProcess(UINT exitCode);

// Starts an executable file that lies inside "\ResidentFlash" (and nowhere
// else), with lpParameters split into its arguments; never through a shell.
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  void* hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  HANDLE hProcess;
};
BOOL ShellExecuteEx(SHELLEXECUTEINFOW* info);

// --- device information ----------------------------------------------------
inline constexpr DWORD IOCTL_HAL_GET_DEVICEID = 0x01010054;
// The answer of IOCTL_HAL_GET_DEVICEID: this header, then the identifier
// bytes it points to (offsets from the start of the record). The preset ID
// (8 bytes) follows the header at offset 20, the platform ID (16 bytes) at
// offset 28; the bytes are made once per device root and kept there.
struct DEVICE_ID {
  DWORD dwSize;  // bytes of the whole record; the size needed when too small
  DWORD dwPresetIDOffset;
  DWORD dwPresetIDBytes;
  DWORD dwPlatformIDOffset;
  DWORD dwPlatformIDBytes;
};
// IOCTL_HAL_GET_DEVICEID fills a DEVICE_ID record whose identifier bytes stay
// the same for one device root. A buffer too small gives FALSE with
// ERROR_INSUFFICIENT_BUFFER and, when it holds at least dwSize, the needed
// size in dwSize. Other codes: FALSE, ERROR_NOT_SUPPORTED.
BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                     DWORD* bytesReturned);

struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORD dwTotalPhys;
  DWORD dwAvailPhys;
  DWORD dwTotalPageFile;
  DWORD dwAvailPageFile;
  DWORD dwTotalVirtual;
  DWORD dwAvailVirtual;
};
void GlobalMemoryStatus(MEMORYSTATUS* status);

// --- debug output ----------------------------------------------------------
// Debug text of drivers and programs: appended to the device's debug log
// ("run/debug.log" in the device root) and, with the device's --verbose,
// echoed to the terminal. Format as printf with wide arguments (%s takes a
// WCHAR string, %S an 8-bit one, as on the device).
void NKDbgPrintfW(LPCWSTR format, ...);
void OutputDebugStringW(LPCWSTR text);
// RETAILMSG(cond, (fmt, ...)) as on the device.
#define RETAILMSG(cond, printf_exp) ((cond) ? (::ce::NKDbgPrintfW printf_exp), 1 : 0)

// --- modules ---------------------------------------------------------------
BOOL DisableThreadLibraryCalls(HMODULE module);

}  // namespace ce
