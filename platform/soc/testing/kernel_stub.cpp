// The kernel calls the SoC uses, for builds without the kernel library:
// events, waits, last error and debug output.
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"

namespace ce {
namespace {

struct Event {
  bool manual;
  bool signalled;
};
std::mutex g_mutex;
std::condition_variable g_cond;
thread_local DWORD g_lastError = 0;

}  // namespace

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD error) { g_lastError = error; }

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR) {
  return new Event{manualReset != 0, initialState != 0};
}

BOOL SetEvent(HANDLE event) {
  {
    std::lock_guard lock(g_mutex);
    static_cast<Event*>(event)->signalled = true;
  }
  g_cond.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  std::lock_guard lock(g_mutex);
  static_cast<Event*>(event)->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto* e = static_cast<Event*>(object);
  std::unique_lock lock(g_mutex);
  auto ready = [e] { return e->signalled; };
  if (milliseconds == INFINITE) g_cond.wait(lock, ready);
  else if (!g_cond.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) return WAIT_TIMEOUT;
  if (!e->manual) e->signalled = false;
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE object) {
  delete static_cast<Event*>(object);
  return TRUE;
}

void NKDbgPrintfW(LPCWSTR format, ...) {
  // Only the SoC's own "%S" messages pass here: print the format's 8-bit
  // rendering with the first string argument.
  std::string narrow;
  for (const WCHAR* p = format; *p; ++p) narrow.push_back(char(*p));
  std::string fixed;
  for (size_t i = 0; i < narrow.size(); ++i) {
    if (narrow[i] == '%' && i + 1 < narrow.size() && narrow[i + 1] == 'S') {
      fixed += "%s";
      ++i;
    } else {
      fixed.push_back(narrow[i]);
    }
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, fixed.c_str(), args);
  va_end(args);
}

}  // namespace ce
