// The stream-driver entry points of REALTIME, device "RTT1:", as the device
// manager finds them by the prefix RTT. Clients talk to the engine only
// through DeviceIoControl with the codes of rtt_interface.h.
#pragma once

#include "platform/base/ce_types.h"

#define RTT_EXPORT extern "C" __attribute__((visibility("default")))

RTT_EXPORT ce::BOOL DllMain(ce::HINSTANCE instance, ce::DWORD reason, ce::LPVOID reserved);
// Starts the engine; returns `context` (the device manager's success value).
RTT_EXPORT ce::DWORD RTT_Init(ce::DWORD context);
// Stops the engine (the device manager calls it only when removing the device).
RTT_EXPORT ce::BOOL RTT_Deinit(ce::DWORD deviceContext);
// Any number of opens; every open handle is 1.
RTT_EXPORT ce::DWORD RTT_Open(ce::DWORD deviceContext, ce::DWORD access, ce::DWORD shareMode);
RTT_EXPORT ce::BOOL RTT_Close(ce::DWORD openContext);
// No byte stream: reads, writes and seeks move nothing and return 0.
RTT_EXPORT ce::DWORD RTT_Read(ce::DWORD openContext, ce::LPVOID buffer, ce::DWORD count);
RTT_EXPORT ce::DWORD RTT_Write(ce::DWORD openContext, ce::LPCVOID buffer, ce::DWORD count);
RTT_EXPORT ce::DWORD RTT_Seek(ce::DWORD openContext, ce::LONG amount, ce::DWORD type);
RTT_EXPORT ce::BOOL RTT_IOControl(ce::DWORD openContext, ce::DWORD code, ce::BYTE* in, ce::DWORD inSize,
                                  ce::BYTE* out, ce::DWORD outSize, ce::DWORD* returned);
RTT_EXPORT void RTT_PowerUp(ce::DWORD deviceContext);
RTT_EXPORT void RTT_PowerDown(ce::DWORD deviceContext);
