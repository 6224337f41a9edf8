// The intake's state, as one object `intake` under the device's own names.
// Reset() puts it back as the program starts (start of a test).
#pragma once

#include <cstdint>

#include "platform/base/ce_types.h"
#include "spooler/base/copyable_atomic.h"
#include "spooler/intake/peer_delivery.h"
#include "spooler/intake/raw_print_port.h"

namespace spooler {

struct IntakeState {
  // The raw print port's quiet limit in force (tests on a loaded machine
  // widen it).
  CopyableAtomic<ce::DWORD> nQuietLimitMs{kQuietLimitMs};
  // Counts accepts and receives of the raw print port, to find the
  // connection idle longest.
  std::uint64_t nConnectionActivity = 0;
  // COM1, or INVALID_HANDLE_VALUE when it is not open.
  ce::HANDLE hCOM1Port = ce::INVALID_HANDLE_VALUE;
  // The peer list, in list order, and the relay host a UDP 12 claimed
  // (empty: the registry's). The service port, the UDP and the serial
  // threads reach them only through peer_delivery.h, under its lock.
  std::vector<PeerEntry> peers;
  std::string relayAddress;
  // The socket the UDP service waits on, for the shut-down to close.
  CopyableAtomic<ce::UINT_PTR> sUdpServiceSocket{~static_cast<ce::UINT_PTR>(0)};

  void Reset() { *this = IntakeState{}; }
};

extern IntakeState intake;

}  // namespace spooler
