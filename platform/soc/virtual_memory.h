// Virtual memory calls drivers use to reach hardware: reserve a view,
// map a physical range into it, release it.
//
// On the PC a view is a host address range. VirtualCopy onto a register
// window makes the Reg32 members of the struct placed there reach the
// simulated SoC; onto SDRAM (physical 0x30000000 …) it maps the board's
// memory itself, shared with the DMA controller and with every other view of
// the same memory (so writes through one view are seen through the fixed
// view SDRAM_UNCACHED_BASE and by DMA).
#pragma once

#include "platform/base/ce_types.h"

namespace ce {

inline constexpr DWORD MEM_COMMIT = 0x00001000;
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_DECOMMIT = 0x00004000;
inline constexpr DWORD MEM_RELEASE = 0x00008000;
inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_NOCACHE = 0x200;
inline constexpr DWORD PAGE_PHYSICAL = 0x400;

// Reserves (MEM_RESERVE) or reserves and commits (MEM_COMMIT) `size` bytes.
// `address` must be nullptr. Returns the view, or nullptr with the last
// error set.
LPVOID VirtualAlloc(LPVOID address, DWORD size, DWORD allocationType, DWORD protect);

// Maps `size` bytes at `dest` (inside a reserved view) onto the source:
// with PAGE_PHYSICAL, `source` is the physical address shifted right by 8;
// without, a kernel fixed-mapping address (IOP_BASE, …). The range must be a
// modelled register window or lie inside SDRAM; SDRAM mappings must be
// 4096-byte aligned on both sides. Returns FALSE with
// ERROR_INVALID_PARAMETER otherwise.
BOOL VirtualCopy(LPVOID dest, LPVOID source, DWORD size, DWORD protect);

// Releases a view made by VirtualAlloc (MEM_RELEASE with size 0).
BOOL VirtualFree(LPVOID address, DWORD size, DWORD freeType);

}  // namespace ce
