// The way from driver-side calls (Reg32, InterruptInitialize, VirtualCopy)
// to the SoC installed in this process. Internal to platform/soc.
#pragma once

#include <cstdint>

#include "platform/base/ce_types.h"

namespace ce::soc {

class Soc;

// Soc::install/uninstall.
void InstallCurrentSoc(Soc* soc);
void UninstallCurrentSoc(Soc* soc);

// False when no SoC is installed.
bool CurrentSocRead(std::uint32_t physical, std::uint32_t& value);
bool CurrentSocWrite(std::uint32_t physical, std::uint32_t value);
BOOL CurrentSocBind(DWORD sysIntr, HANDLE event);
void CurrentSocInterruptDone(DWORD sysIntr);
void CurrentSocInterruptDisable(DWORD sysIntr);
void CurrentSocBeginBurst();
void CurrentSocEndBurst();
bool CurrentSocHasWindow(std::uint32_t physical, std::uint32_t size);

}  // namespace ce::soc
