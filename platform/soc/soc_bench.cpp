// Cost of the register path drivers use: a Reg32 read or write through a
// fixed view (mapping lookup, device lock, time catch-up, block), and of one
// head line (DMA + SPI, 72 bytes) on the manual clock.
#include <benchmark/benchmark.h>

#include "platform/soc/s3c2410.h"
#include "platform/soc/soc.h"

namespace {

using namespace ce;

void BM_RegisterWrite(benchmark::State& state) {
  soc::Soc soc(soc::SocOptions{.clock = soc::ClockMode::RealTime});
  soc.install();
  volatile IOPreg* iop = FixedView<IOPreg>(IOP_BASE);
  iop->rGPDCON = 0x55555555;
  std::uint32_t v = 0;
  for (auto _ : state) iop->rGPDDAT = (++v) & 0xFFFF;
}
BENCHMARK(BM_RegisterWrite);

void BM_RegisterRead(benchmark::State& state) {
  soc::Soc soc(soc::SocOptions{.clock = soc::ClockMode::RealTime});
  soc.install();
  volatile IOPreg* iop = FixedView<IOPreg>(IOP_BASE);
  for (auto _ : state) benchmark::DoNotOptimize(std::uint32_t(iop->rGPEDAT));
}
BENCHMARK(BM_RegisterRead);

void BM_HeadLineTransfer(benchmark::State& state) {
  soc::Soc soc(soc::SocOptions{.clock = soc::ClockMode::Manual});
  soc.install();
  volatile SSPreg* spi = FixedView<SSPreg>(SPI_BASE);
  volatile DMAreg* dma = FixedView<DMAreg>(DMA_BASE);
  spi->rSPPRE0 = 6;
  dma->ch[1].rDISRCC = 0;
  dma->ch[1].rDIDST = SPI_PHYS_BASE + 0x10;
  dma->ch[1].rDIDSTC = 3;
  dma->ch[1].rDCON = 0xA3C00048;
  for (auto _ : state) {
    dma->ch[1].rDMASKTRIG &= ~DMASKTRIG_ON;
    spi->rSPCON0 = 0;
    spi->rSPCON0 = 0x18;
    dma->ch[1].rDISRC = 0x30020001;
    spi->rSPCON0 = 0x58;
    dma->ch[1].rDMASKTRIG |= DMASKTRIG_ON;
    soc.step(200'000);
  }
}
BENCHMARK(BM_HeadLineTransfer);

}  // namespace

BENCHMARK_MAIN();
