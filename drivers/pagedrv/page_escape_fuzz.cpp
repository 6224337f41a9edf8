// libFuzzer target: any escape code with any input and output sizes on the
// page driver, and any read-back the port gives. Input and output buffers
// are exactly as large as declared, so that a read or write past them is
// caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/pagedrv/page_escapes.h"
#include "drivers/pagedrv/recording_printer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  pagedrv::RecordingPrinter printer;
  pagedrv::PortContext port(printer);
  port.AllocateBuffers(576, 576, false, false);
  port.Open(u"LPT1:");
  std::size_t at = 0;
  while (at + 4 <= size) {
    const ce::ULONG code = 10060 + data[at] % 40;
    const std::size_t inSize = std::min<std::size_t>(data[at + 1] % 40, size - at - 4);
    const std::size_t outSize = data[at + 2] % 40;
    printer.replies.emplace_back(data[at + 3] % 20, 0x5A);
    std::vector<std::uint8_t> in(data + at + 4, data + at + 4 + inSize);
    std::vector<std::uint8_t> out(outSize);
    pagedrv::HandleEscape(port, code, static_cast<ce::ULONG>(in.size()), in.empty() ? nullptr : in.data(),
                          static_cast<ce::ULONG>(out.size()), out.empty() ? nullptr : out.data());
    at += 4 + inSize;
  }
  return 0;
}
