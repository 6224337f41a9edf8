// libFuzzer target: any byte stream written to the port driver, split into
// writes of fuzzer-chosen lengths, with reads of the pending reply between
// them. The engine answers from the input too (failing calls, a full queue).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/parshim/port_driver.h"
#include "drivers/parshim/recording_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  parshim::RecordingEngine engine;
  engine.failing[parshim::IOCTL_RTT_GETSTATE] = (data[0] & 1) != 0;
  engine.failing[parshim::IOCTL_RTT_SET_SETUP] = (data[0] & 2) != 0;
  engine.refuseQueue = (data[0] >> 2) & 3;
  engine.queuedReports.assign(8, 90);
  auto port = std::make_unique<parshim::PortDriver>(engine, [] {});
  port->Open();
  std::size_t at = 1;
  while (at < size) {
    std::size_t length = std::min<std::size_t>(size - at, 1 + data[at] * 4u);
    ++at;
    length = std::min(length, size - at);
    // A copy of exactly `length` bytes, so that a read past it is caught.
    std::vector<std::uint8_t> chunk(data + at, data + at + length);
    port->Write(chunk.data(), static_cast<ce::DWORD>(chunk.size()));
    std::vector<std::uint8_t> reply(length % 24);
    port->Read(reply.data(), static_cast<ce::DWORD>(reply.size()));
    if (length % 3 == 0) port->DrainRing();
    at += length;
  }
  return 0;
}
