// The settings reply record a host asks for, and the remote settings record
// by which a host installs a new settings file.
#pragma once

#include <cstddef>

#include "platform/base/ce_types.h"

namespace spooler {

inline constexpr char kRemoteSettingsPath[] = "\\ResidentFlash\\CFG.in_";
// Bytes of the settings file a reply carries at most, and the smallest
// buffer a caller of BuildSettingsReply must pass.
inline constexpr std::size_t kSettingsReplyData = 1024;
inline constexpr std::size_t kSettingsReplySize = kSettingsReplyData + 3;

// Byte 0 = 0x13, bytes 1–2 = N + 4 (low byte first), then the first N ≤ 1024
// bytes of the settings file. Returns N + 3.
int BuildSettingsReply(ce::BYTE* buffer);

// Installs the settings text held in the n − 6 bytes at offset 4 of
// `buffer` when it differs from the current file in a compared line:
// re-reads the settings, applies network changes (clearing the spool input)
// and closes the main window after a serial change so that the watchdog
// restarts the program. A record shorter than 6 bytes is ignored.
void ApplyRemoteSettings(const ce::BYTE* buffer, int n);

}  // namespace spooler
