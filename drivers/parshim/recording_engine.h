// A stand-in for "RTT1:" that records what the port driver sends it: the
// queued slots batch by batch, and every control code. Tests script its
// answers (a failing code, a full queue, the state it reports).
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "drivers/parshim/engine_link.h"

namespace parshim {

class RecordingEngine final : public EngineLink {
 public:
  struct Call {
    ce::DWORD code;
    std::vector<std::uint8_t> in;
    ce::DWORD inSize;
  };

  ce::BOOL Control(ce::DWORD code, const void* in, ce::DWORD inSize, void* out, ce::DWORD /*outSize*/,
                   ce::DWORD* returned) override {
    std::lock_guard lock(mutex);
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    Call call{code, {}, inSize};
    if (code == IOCTL_RTT_QUEUE_SLOTS && bytes != nullptr) {
      std::size_t n = bytes[0];
      call.in.assign(bytes, bytes + 1 + n * sizeof(RTT_SLOT));
    } else if (bytes != nullptr) {
      call.in.assign(bytes, bytes + inSize);
    }
    calls.push_back(call);
    if (auto it = failing.find(code); it != failing.end() && it->second) return ce::FALSE;
    auto* o = static_cast<std::uint8_t*>(out);
    o[0] = 0;
    *returned = 1;
    switch (code) {
      case IOCTL_RTT_QUEUE_SLOTS:
        if (refuseQueue > 0) {
          --refuseQueue;
          o[0] = 1;
          return ce::TRUE;
        }
        for (std::size_t i = 0; i < bytes[0]; ++i) {
          RTT_SLOT slot;
          std::memcpy(&slot, bytes + 1 + i * sizeof(RTT_SLOT), sizeof(slot));
          slots.push_back(slot);
        }
        batches.push_back(bytes[0]);
        break;
      case IOCTL_RTT_GETSTATE:
        std::memcpy(o + 1, state, 8);
        if (!queuedReports.empty()) {
          o[1] = queuedReports.front();
          queuedReports.erase(queuedReports.begin());
        }
        *returned = 9;
        break;
      case IOCTL_RTT_GET_SETUP:
        std::memcpy(o + 1, setup, 16);
        *returned = 17;
        break;
      case IOCTL_RTT_RESET:
      case IOCTL_RTT_SET_OUTPUTS:
      case IOCTL_RTT_PLAY_TUNE:
        *returned = 0;
        break;
      default:
        break;
    }
    return ce::TRUE;
  }

  std::size_t CountOf(ce::DWORD code) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& c : calls) n += c.code == code;
    return n;
  }

  std::mutex mutex;
  std::vector<Call> calls;
  std::vector<RTT_SLOT> slots;
  std::vector<std::size_t> batches;
  std::map<ce::DWORD, bool> failing;
  int refuseQueue = 0;                                  // queue calls answered "full"
  std::vector<std::uint8_t> queuedReports;              // queued-slot counts of the next GETSTATE calls
  std::uint8_t state[8] = {0, 0, 0x08, 0, 0, 0, 0, 0};  // idle, lid closed
  std::uint8_t setup[16] = {};
};

}  // namespace parshim
