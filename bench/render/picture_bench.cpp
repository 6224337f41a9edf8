// Raster pictures decoded into the page memory: a full-width picture of
// 1152 rows (the whole page memory, so the band is printed once) sent as
// ESC . 1 run-length bands and as HP-GL/2 raster rows with the methods 2, 3
// and 5. The printer takes the bands and answers "ready". Goal: at least
// 300 MB/s of decoded rows (72 bytes a row) on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "spooler/render/hpgl_mode.h"
#include "spooler/render/job_context.h"
#include "spooler/render/text_language.h"
#include "spooler/testing/ready_device.h"
#include "tools/picture/picture_job.h"

namespace {

constexpr int kRows = 1152;

// A receipt-like picture: white margins, solid bars, text-like noise and
// a few blank stretches.
picture::MonoPicture Picture() {
  picture::MonoPicture p;
  p.width = 576;
  p.height = kRows;
  p.bits.assign(72u * kRows, 0);
  std::uint32_t random = 7;
  for (int y = 0; y < kRows; ++y) {
    for (int b = 4; b < 68; ++b) {
      random = random * 1103515245u + 12345u;
      std::uint8_t v = 0;
      if (y % 96 < 12)
        v = 0xFF;  // bars
      else if (y % 96 < 60)
        v = (random >> 13) & (random >> 21);  // sparse ink
      p.bits[72u * y + b] = v;
    }
  }
  return p;
}

void Decode(benchmark::State& state, const std::string& job, bool hpgl) {
  static const bool ready = (spooler::testing::SetUpDevice(), true);
  static_cast<void>(ready);
  for (auto _ : state) {
    spooler::beginJob(spooler::render.jobContext, static_cast<unsigned>(job.size()));
    std::memcpy(spooler::render.jobContext.data, job.data(), job.size());
    spooler::startPage(spooler::render.jobContext);
    if (hpgl) {
      spooler::runHpgl(spooler::render.jobContext);
    } else {
      spooler::RunByteLoop(spooler::render.jobContext, 0);
    }
    spooler::endJob(spooler::render.jobContext);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 72 * kRows);
  state.counters["coded_bytes"] = static_cast<double>(job.size());
}

void EscDotRunLength(benchmark::State& state) { Decode(state, picture::RasterJob(Picture()), false); }
void PclMethod(benchmark::State& state) {
  Decode(state, picture::HpglJob(Picture(), static_cast<int>(state.range(0))), true);
}

BENCHMARK(EscDotRunLength)->Unit(benchmark::kMicrosecond);
BENCHMARK(PclMethod)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
