// Cost of the printing road in the drivers, without the engine's pace: one
// page (577 blocks) written to the port driver and handed over in batches,
// and one page of lines composed by the page driver's port context.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "drivers/pagedrv/port_context.h"
#include "drivers/parshim/engine_link.h"
#include "drivers/parshim/lpt_block.h"
#include "drivers/parshim/port_driver.h"

namespace {

// An engine that takes every batch at once.
class SinkEngine final : public parshim::EngineLink {
 public:
  ce::BOOL Control(ce::DWORD, const void*, ce::DWORD, void* out, ce::DWORD, ce::DWORD* returned) override {
    static_cast<std::uint8_t*>(out)[0] = 0;
    *returned = 1;
    return ce::TRUE;
  }
};

class SinkPrinter final : public pagedrv::PrinterLink {
 public:
  ce::HANDLE Open(const ce::WCHAR*) override { return reinterpret_cast<ce::HANDLE>(1); }
  ce::BOOL Info(ce::HANDLE, ce::DWORD, ce::BYTE*, ce::DWORD) override { return ce::TRUE; }
  ce::BOOL Send(ce::HANDLE, const ce::BYTE*, ce::DWORD count) override {
    bytes += count;
    return ce::TRUE;
  }
  ce::BOOL Recv(ce::HANDLE, ce::BYTE*, ce::DWORD, ce::DWORD*) override { return ce::FALSE; }
  ce::BOOL Close(ce::HANDLE) override { return ce::TRUE; }
  std::size_t bytes = 0;
};

void PortDriverPage(benchmark::State& state) {
  SinkEngine engine;
  auto port = std::make_unique<parshim::PortDriver>(engine, [] {});
  std::vector<std::uint8_t> page(577 * parshim::kBlockSize, 0);
  page[0] = parshim::BLK_PAGE;
  for (std::size_t b = 1; b < 577; ++b) page[b * parshim::kBlockSize] = parshim::BLK_LINE;
  for (auto _ : state) {
    benchmark::DoNotOptimize(port->Write(page.data(), static_cast<ce::DWORD>(page.size())));
    port->DrainRing();
  }
  state.SetItemsProcessed(state.iterations() * 576);
  state.SetLabel("lines");
}
BENCHMARK(PortDriverPage);

void PageDriverLines(benchmark::State& state) {
  SinkPrinter printer;
  pagedrv::PortContext port(printer);
  port.AllocateBuffers(576, 576, false, false);
  port.Open(u"LPT1:");
  std::vector<std::uint8_t> page(576 * 72, 0xA5);
  for (auto _ : state) {
    port.SendPageHeader();
    for (int r = 0; r < 576; ++r) port.SendLine(page.data() + r * 72);
    port.Flush();
  }
  state.SetItemsProcessed(state.iterations() * 576);
  state.SetLabel("lines");
}
BENCHMARK(PageDriverLines);

}  // namespace

BENCHMARK_MAIN();
