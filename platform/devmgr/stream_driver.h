// The stream-driver interface of the device manager, as drivers export it.
//
// A driver library with prefix XXX exports XXX_Init … XXX_PowerDown with C
// linkage; the device manager looks them up by name. A library may also
// export DllMain, which is called with DLL_PROCESS_ATTACH right after the
// library is loaded and with DLL_PROCESS_DETACH before it is unloaded.
#pragma once

#include "platform/base/ce_types.h"

namespace ce {

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

using PFN_DllMain = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Init returns the device context (0: failure); Open returns the open
// context (0: failure); Read/Write return the bytes moved, or
// 0xFFFFFFFF on error.
using PFN_XXX_Init = DWORD (*)(DWORD context);
using PFN_XXX_Deinit = BOOL (*)(DWORD deviceContext);
using PFN_XXX_Open = DWORD (*)(DWORD deviceContext, DWORD access, DWORD shareMode);
using PFN_XXX_Close = BOOL (*)(DWORD openContext);
using PFN_XXX_Read = DWORD (*)(DWORD openContext, LPVOID buffer, DWORD count);
using PFN_XXX_Write = DWORD (*)(DWORD openContext, LPCVOID buffer, DWORD count);
using PFN_XXX_Seek = DWORD (*)(DWORD openContext, LONG amount, DWORD type);
using PFN_XXX_IOControl = BOOL (*)(DWORD openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out,
                                   DWORD outSize, DWORD* returned);
using PFN_XXX_PowerUp = void (*)(DWORD deviceContext);
using PFN_XXX_PowerDown = void (*)(DWORD deviceContext);

}  // namespace ce

// Marks the exported entry points of a driver library (the libraries are
// built with hidden visibility).
#define PLOVEN_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
