#include "drivers/pagedrv/page_escapes.h"

#include <algorithm>
#include <cstring>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "drivers/realtime/rtt_interface.h"
#include "platform/kernel/kernel.h"

namespace pagedrv {
namespace {

// The engine's state and setup records, as "LPT1:" reads them back.
constexpr std::size_t kStateSize = sizeof(realtime::RTT_STATE);
constexpr std::size_t kSetupSize = sizeof(realtime::RTT_SETUP);
static_assert(offsetof(realtime::RTT_SETUP, burnIndex) == 5 && offsetof(realtime::RTT_SETUP, reservedC) == 9);

// The block letter of an escape is its code minus 10000 ("D" for 10068).
char LetterOf(ce::ULONG code) { return static_cast<char>(code - 10000); }

ce::ULONG Refuse() {
  ce::SetLastError(ce::ERROR_INVALID_PARAMETER);
  return 0;
}

// Sends a command block and flushes it at once, behind any buffered lines.
// Only-sending escapes succeed whatever the port answers.
ce::ULONG Command(PortContext& port, ce::ULONG code, const std::uint8_t* payload, std::size_t length) {
  port.SendBlock(LetterOf(code), payload, length);
  port.Flush();
  return 1;
}

// The engine's 16 setup bytes spread into the 28-byte escape record.
EscSetup WidenSetup(const std::uint8_t* s) {
  EscSetup e{};
  std::memcpy(&e.pulseTime, s, 4);
  e.pulseMode = s[4];
  e.burnIndex = s[5];
  e.reservedA = s[6];
  e.reservedB = s[7];
  e.feedEnable = s[8];
  std::memcpy(e.reservedC, s + 9, 7);
  return e;
}

void NarrowSetup(const std::uint8_t* record, ce::ULONG size, std::uint8_t* s) {
  // A short record (16 bytes) has no feed enable and reserved C: zero.
  EscSetup e{};
  std::memcpy(&e, record, std::min<std::size_t>(size, sizeof(e)));
  std::memcpy(s, &e.pulseTime, 4);
  s[4] = e.pulseMode;
  s[5] = e.burnIndex;
  s[6] = static_cast<std::uint8_t>(e.reservedA);
  s[7] = static_cast<std::uint8_t>(e.reservedB);
  s[8] = static_cast<std::uint8_t>(e.feedEnable);
  std::memcpy(s + 9, e.reservedC, 7);
}

}  // namespace

ce::ULONG HandleEscape(PortContext& port, ce::ULONG code, ce::ULONG inSize, const void* in, ce::ULONG outSize,
                       void* out) {
  const auto* input = static_cast<const std::uint8_t*>(in);
  auto* output = static_cast<std::uint8_t*>(out);
  auto inputHolds = [&](ce::ULONG n) { return input != nullptr && inSize >= n; };
  auto outputSize = [&](std::size_t most) {
    return output == nullptr ? 0 : std::min<std::size_t>(outSize, most);
  };

  switch (code) {
    case START_PRINT:
      Command(port, code, nullptr, 0);
      if (output != nullptr) std::memset(output, 0, outputSize(8));
      return 1;
    case GET_STATUS: {
      // A request that did not reach the port would read back an old reply.
      bool sent = port.SendBlock(LetterOf(code), nullptr, 0);
      if (!port.Flush() || !sent) return 0;
      std::uint8_t state[kStateSize];
      if (!port.Receive(state, sizeof(state))) return 0;
      if (output != nullptr) std::memcpy(output, state, outputSize(kStateSize));
      return 1;
    }
    case CUT_MODE_1: {
      const std::uint8_t variant = 0;
      return Command(port, code, &variant, 1);
    }
    case CUT_MODE_2: {
      const std::uint8_t variant = 1;
      return Command(port, code, &variant, 1);
    }
    case PULSE_OUTPUT:
      return Command(port, code, nullptr, 0);
    case QUEUE_INDICATORS:
    case SET_INDICATORS:
      if (!inputHolds(2)) return Refuse();
      return Command(port, code, input, 2);
    case QUEUE_SOUND:
    case SOUND:
      if (!inputHolds(1)) return Refuse();
      return Command(port, code, input, 1);
    case SET_PAGE_LENGTH: {
      if (!inputHolds(4)) return 0;
      std::uint32_t limit = 0;
      std::memcpy(&limit, input, 4);
      port.SetPageLineLimit(std::min(limit, kPageLength));
      return 1;
    }
    case SET_SETUP: {
      if (!inputHolds(kEscSetupShortSize)) return Refuse();
      std::uint8_t setup[kSetupSize];
      NarrowSetup(input, inSize, setup);
      return Command(port, code, setup, sizeof(setup));
    }
    case GET_SETUP: {
      bool sent = port.SendBlock(LetterOf(code), nullptr, 0);
      if (!port.Flush() || !sent) return 0;
      ce::NKDbgPrintfW(u"DOTLINE: GET_SETUP=%d\r\n", static_cast<int>(outSize));
      std::uint8_t setup[kSetupSize];
      if (!port.Receive(setup, sizeof(setup))) return 0;
      EscSetup record = WidenSetup(setup);
      if (output != nullptr) std::memcpy(output, &record, outputSize(sizeof(record)));
      return 1;
    }
    default:
      ce::SetLastError(ce::ERROR_INVALID_FUNCTION);
      return 0;
  }
}

}  // namespace pagedrv
