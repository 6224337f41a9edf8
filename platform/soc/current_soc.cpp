// The SoC installed in this process, and the driver calls that reach it
// (InterruptInitialize, InterruptDone, InterruptDisable, register bursts;
// Reg32 and VirtualCopy go through soc_access.h).
#include <shared_mutex>

#include "platform/kernel/kernel.h"
#include "platform/soc/interrupts.h"
#include "platform/soc/register_burst.h"
#include "platform/soc/soc.h"
#include "platform/soc/soc_access.h"

namespace ce::soc {
namespace {

// Driver calls hold this shared for their whole length, so they can overlap, while installing or
// uninstalling waits until they have left the Soc.
std::shared_mutex g_currentMutex;
// Not owned here; null while no Soc is installed.
Soc* g_current = nullptr;

}  // namespace

void InstallCurrentSoc(Soc* soc) {
  std::unique_lock lock(g_currentMutex);
  g_current = soc;
}

// Clears the pointer only if it still names this Soc, so uninstalling an older one leaves a later
// installation in place.
void UninstallCurrentSoc(Soc* soc) {
  std::unique_lock lock(g_currentMutex);
  if (g_current == soc) g_current = nullptr;
}

// False means that no Soc is installed, and value is then left as it was.
bool CurrentSocRead(std::uint32_t physical, std::uint32_t& value) {
  std::shared_lock lock(g_currentMutex);
  if (!g_current) return false;
  value = g_current->read32(physical);
  return true;
}

bool CurrentSocWrite(std::uint32_t physical, std::uint32_t value) {
  std::shared_lock lock(g_currentMutex);
  if (!g_current) return false;
  g_current->write32(physical, value);
  return true;
}

// Having no Soc is reported as ERROR_NOT_READY, which a driver can tell apart from a refused
// binding.
BOOL CurrentSocBind(DWORD sysIntr, HANDLE event) {
  std::shared_lock lock(g_currentMutex);
  if (!g_current) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  return g_current->bindInterrupt(sysIntr, event);
}

void CurrentSocInterruptDone(DWORD sysIntr) {
  std::shared_lock lock(g_currentMutex);
  if (g_current) g_current->interruptDone(sysIntr);
}

void CurrentSocInterruptDisable(DWORD sysIntr) {
  std::shared_lock lock(g_currentMutex);
  if (g_current) g_current->disableInterrupt(sysIntr);
}

// The lock covers this call and not the burst, so the same Soc must stay installed until the
// matching end.
void CurrentSocBeginBurst() {
  std::shared_lock lock(g_currentMutex);
  if (g_current) g_current->beginBurst();
}

void CurrentSocEndBurst() {
  std::shared_lock lock(g_currentMutex);
  if (g_current) g_current->endBurst();
}

bool CurrentSocHasWindow(std::uint32_t physical, std::uint32_t size) {
  std::shared_lock lock(g_currentMutex);
  return g_current && g_current->isRegisterWindow(physical, size);
}

}  // namespace ce::soc

namespace ce {

// The last two arguments are accepted for the driver's sake and ignored.
BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID, DWORD) {
  return soc::CurrentSocBind(sysIntr, event);
}
void InterruptDone(DWORD sysIntr) { soc::CurrentSocInterruptDone(sysIntr); }
void InterruptDisable(DWORD sysIntr) { soc::CurrentSocInterruptDisable(sysIntr); }
void BeginRegisterBurst() { soc::CurrentSocBeginBurst(); }
void EndRegisterBurst() { soc::CurrentSocEndBurst(); }

}  // namespace ce
