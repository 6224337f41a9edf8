// Our PDF417 encoder against zint on the same inputs, bitmap included on
// both sides: ours is Init, Encode (segments, codewords, error correction and
// the inverted bitmap) and Release, as the barcode command calls it; zint's
// is Create, Encode_and_Buffer (its encoding and its pixel buffer at one
// pixel per module) and Delete.
//
//   build/bench/pdf417_zint_bench     (the ratio lines come last)
#include <benchmark/benchmark.h>
#include <zint.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "pdf417/pdf417.h"

namespace {

// 102 bytes of a receipt: letters, digits and punctuation.
const std::string kMixedText =
    "PLOVEN-600 #0042 18.12.2026 10:35; 2 x Coffee @ 2.50 = 5.00 EUR, Tip: 0.50! Total (VAT 19%): 5.50 *OK*";
static_assert(sizeof("PLOVEN-600 #0042 18.12.2026 10:35; 2 x Coffee @ 2.50 = 5.00 EUR, Tip: 0.50! Total (VAT "
                     "19%): 5.50 *OK*") == 103);

// Binary data of byte class only, so that it stays one byte segment (random
// bytes of all values do not fit at this length in our segmentation).
std::string BinaryData(size_t n) {
  std::mt19937 random(1000);
  std::string s(n, '\0');
  for (char& c : s) {
    const unsigned v = random() % 160;
    c = static_cast<char>(v < 32 ? v : v - 32 + 0x80);
  }
  return s;
}

std::string Digits(size_t n) {
  std::mt19937 random(300);
  std::string s(n, '0');
  for (char& c : s) c = static_cast<char>('0' + random() % 10);
  return s;
}

std::map<std::string, double>& Times() {
  static std::map<std::string, double> times;
  return times;
}

void Ours(benchmark::State& state, const std::string& data) {
  static pdf417::Pdf417Request request;
  for (auto _ : state) {
    std::memset(&request, 0, sizeof request);
    pdf417::Pdf417Init(&request);
    request.text = data.data();
    request.textLength = static_cast<int32_t>(data.size());
    request.options = pdf417::kPdf417Invert;
    pdf417::Pdf417Encode(&request);
    if (request.error != 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(request.image);
    pdf417::Pdf417Release(&request);
  }
}

void Zint(benchmark::State& state, const std::string& data) {
  for (auto _ : state) {
    zint_symbol* symbol = ZBarcode_Create();
    symbol->symbology = BARCODE_PDF417;
    symbol->input_mode = DATA_MODE;
    symbol->scale = 0.5f;  // one pixel per module
    const int rc = ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(data.data()),
                                              static_cast<int>(data.size()), 0);
    if (rc >= ZINT_ERROR) state.SkipWithError(symbol->errtxt);
    benchmark::DoNotOptimize(symbol->bitmap);
    ZBarcode_Delete(symbol);
  }
}

#define PAIR(name, data)                                              \
  void BM_Ours_##name(benchmark::State& state) { Ours(state, data); } \
  void BM_Zint_##name(benchmark::State& state) { Zint(state, data); } \
  BENCHMARK(BM_Ours_##name);                                          \
  BENCHMARK(BM_Zint_##name)

PAIR(MixedText102, kMixedText);
PAIR(Binary1000, BinaryData(1000));
PAIR(Digits300, Digits(300));

// Collects the mean time per run of each benchmark and prints zint / ours.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) Times()[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* name : {"MixedText102", "Binary1000", "Digits300"}) {
      const double ours = Times()[std::string("BM_Ours_") + name];
      const double zint = Times()[std::string("BM_Zint_") + name];
      if (ours > 0)
        std::printf("%-14s ours %.2f us, zint %.2f us: ours %.1fx faster\n", name, ours / 1e3, zint / 1e3,
                    zint / ours);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
