#include "spooler/base/key_input.h"

#include <cstring>

namespace spooler {

namespace {

constexpr ce::BYTE kF11 = 0x7A;

// Keys the menu reads itself: up, down, Enter, Backspace, Escape, the full
// stop and the digits.
bool IsMenuKey(ce::BYTE key) {
  switch (key) {
    case 0x26:
    case 0x28:
    case 0x0D:
    case 0x08:
    case 0x1B:
    case 0xBE:
      return true;
    default:
      return key >= '0' && key <= '9';
  }
}

}  // namespace

void OnKeyDown(ce::BYTE virtualKey) {
  if (virtualKey == kF11) return;

  // The menu moves the count too; whatever it holds, a code is only ever
  // stored inside the buffer.
  ce::UINT count = shared.nKeyCount;
  if (count >= kKeyBufferSize) count = 0;
  shared.szKeyBuffer[count] = static_cast<char>(virtualKey);
  ++count;
  if (count == kKeyBufferSize) count = 0;
  shared.szKeyBuffer[count] = '\0';
  shared.nKeyCount = count;

  if (IsMenuKey(virtualKey)) return;

  static constexpr char kWord[] = "MENU";
  if (count >= 1 && count <= 3) {
    if (shared.szKeyBuffer[count - 1] != kWord[count - 1]) shared.nKeyCount = 0;
  } else if (count == 4) {
    // MENU typed while the menu is open asks for nothing: it would open the
    // menu again as soon as the user left it.
    if (shared.szKeyBuffer[3] == 'U' && !shared.bMenuActive) shared.bMenuRequest = 1;
    shared.nKeyCount = 0;
  } else if (count > 4) {
    shared.nKeyCount = 0;
  }
  shared.nKeyRead = 0;
}

}  // namespace spooler
