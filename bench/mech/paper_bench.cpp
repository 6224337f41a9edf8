// What the paper writer costs when the blade ends a piece: the 33-line
// receipt of bench/perf/perf_table.py as the device printed it (1,076 dot
// rows with its feed, receipt_piece.png beside this file) burned onto the
// roll again and cut, which writes its PNG into the paper folder. The write
// happens in the mechanism's event, before the cutter is home again, so it
// is on the path of every receipt. Run with
//   build/bench/paper_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mech/paper_roll.h"

namespace {

// The piece's rows as dot lines (a dot wherever the paper is not white).
std::vector<std::vector<std::uint8_t>> ReceiptRows() {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  const std::string path = std::string(PAPER_BENCH_DIR) + "/receipt_piece.png";
  std::vector<std::vector<std::uint8_t>> rows;
  if (!ce::mech::ReadPaperPng(path, width, height, pixels) || width != ce::mech::kDotsPerLine) return rows;
  for (unsigned y = 0; y < height; ++y) {
    std::vector<std::uint8_t> dots(ce::mech::kBytesPerLine, 0);
    for (unsigned x = 0; x < width; ++x)
      if (pixels[std::size_t(y) * width + x] != 255) dots[x / 8] |= std::uint8_t(0x80 >> (x % 8));
    rows.push_back(std::move(dots));
  }
  return rows;
}

void BM_ReceiptPieceCut(benchmark::State& state) {
  const auto rows = ReceiptRows();
  char folder[] = "/tmp/paper-bench-XXXXXX";
  if (rows.empty() || mkdtemp(folder) == nullptr) {
    state.SkipWithError("no receipt_piece.png or no temporary folder");
    return;
  }
  {
    ce::mech::PaperRoll roll(folder);
    for (auto _ : state) {
      state.PauseTiming();
      for (const auto& dots : rows) roll.burnLine(dots.data(), 1'000'000);
      state.ResumeTiming();
      if (roll.cut(ce::mech::CutVariant::Full).empty()) state.SkipWithError(roll.lastError().c_str());
      state.PauseTiming();
      std::filesystem::remove(roll.lastPiece());
      state.ResumeTiming();
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReceiptPieceCut)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
