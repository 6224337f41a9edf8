// The board's SDRAM (64 MiB at physical 0x30000000), one per process.
//
// It is a memory file, so that every view of it (VirtualCopy of a driver,
// the fixed uncached view, the DMA controller) sees the same bytes. Pages
// take host memory only when touched.
#pragma once

#include <cstdint>

namespace ce::soc {

class PhysicalMemory {
 public:
  static PhysicalMemory& instance();
  // The whole of SDRAM in this process, or nullptr when it could not be made.
  std::uint8_t* bytes() const { return bytes_; }
  int fd() const { return fd_; }

 private:
  PhysicalMemory();
  int fd_ = -1;
  std::uint8_t* bytes_ = nullptr;
};

}  // namespace ce::soc
