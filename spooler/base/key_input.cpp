#include "spooler/base/key_input.h"

#include <cstring>

namespace spooler {

char szKeyBuffer[kKeyBufferSize] = {};
std::atomic<ce::UINT> nKeyCount{0};
std::atomic<ce::UINT> nKeyRead{0};
std::atomic<int> bMenuRequest{0};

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
  ce::UINT count = nKeyCount;
  if (count >= kKeyBufferSize) count = 0;
  szKeyBuffer[count] = static_cast<char>(virtualKey);
  ++count;
  if (count == kKeyBufferSize) count = 0;
  szKeyBuffer[count] = '\0';
  nKeyCount = count;

  if (IsMenuKey(virtualKey)) return;

  static constexpr char kWord[] = "MENU";
  if (count >= 1 && count <= 3) {
    if (szKeyBuffer[count - 1] != kWord[count - 1]) nKeyCount = 0;
  } else if (count == 4) {
    if (szKeyBuffer[3] == 'U') bMenuRequest = 1;
    nKeyCount = 0;
  } else if (count > 4) {
    nKeyCount = 0;
  }
  nKeyRead = 0;
}

void ResetKeyInput() {
  std::memset(szKeyBuffer, 0, sizeof szKeyBuffer);
  nKeyCount = 0;
  nKeyRead = 0;
  bMenuRequest = 0;
}

}  // namespace spooler
