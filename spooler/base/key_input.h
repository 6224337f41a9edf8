// Keys typed on an attached keyboard: kept in a small buffer that the
// front-panel menu reads, and watched for the typed word MENU.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/base/ce_types.h"

namespace spooler {

inline constexpr std::size_t kKeyBufferSize = 128;

// Virtual-key codes, NUL after the last; shared with the menu.
extern char szKeyBuffer[kKeyBufferSize];
// Codes stored (0–127); the menu's read mark; MENU was typed.
extern std::atomic<ce::UINT> nKeyCount;
extern std::atomic<ce::UINT> nKeyRead;
extern std::atomic<int> bMenuRequest;

// WM_KEYDOWN of the main window, with the key's virtual-key code.
void OnKeyDown(ce::BYTE virtualKey);

// Empties the buffer and clears the request (start of a test).
void ResetKeyInput();

}  // namespace spooler
