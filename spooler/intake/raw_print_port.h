// The raw print port, TCP 9100: one connection carries one transfer, first
// collected in "\temp1"; its first bytes decide whether it is a control
// frame (name query and change, settings query and change, device
// commands), answered on the same connection, or a print job for the spool.
#pragma once

#include <atomic>

#include "platform/base/ce_types.h"

namespace spooler {

inline constexpr int kRawPrintPort = 9100;
inline constexpr int kReceiveBlock = 4096;
// A transfer goes on after a short receive while more data comes within
// this time, so that a job arriving in segments is never cut; it ends when
// the peer closes, on an error, or when the line stays quiet this long.
// What the connection sends after that is its next transfer (a job of its
// own): nothing is thrown away.
inline constexpr ce::DWORD kQuietLimitMs = 500;
// The quiet limit in force is intake.nQuietLimitMs, read at the port's start
// from the registry value HKLM\Software\PLOVEN\Device\RawPortQuietLimitMs
// (REG_DWORD, milliseconds) when it is set.
inline constexpr char16_t kIntakeSettingsKey[] = u"Software\\PLOVEN\\Device";
inline constexpr char16_t kQuietLimitValue[] = u"RawPortQuietLimitMs";
// How long a connection may wait before its first byte.
inline constexpr ce::DWORD kFirstByteLimitMs = 5000;
// Most bytes of a settings record taken from a transfer.
inline constexpr int kSettingsRecordLimit = 65536;

// The quiet limit of the registry value, or kQuietLimitMs when it is not set.
ce::DWORD RawPortQuietLimit();

// Thread routine: accepts jobs and control frames on TCP port 9100 until
// bTerminate; ends with exit code 18.
ce::DWORD ListenTCP9100Proc(void* parameter);

}  // namespace spooler
