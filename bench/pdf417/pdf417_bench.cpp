// Encoding and painting one symbol, as the barcode command does per PDF417:
// Pdf417Init, Pdf417Encode (with the bitmap inverted for the page memory)
// and Pdf417Release.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "pdf417/pdf417.h"

namespace {

// 100 bytes of a receipt line: letters, digits and punctuation.
const std::string kMixedText =
    "PLOVEN-600 #0042 12/18 10:35; 2 x Coffee @ 2.50 = 5.00 EUR, Tip: 0.50! Total (incl. VAT 19%): 5.50 *";

// Binary data of byte class only (0x00-0x1F, 0x80-0xFF), so that it stays
// one byte segment. Random bytes of all values do not fit at this length: the
// text runs among them become segments of their own, and their latches and
// broken byte groups take the data past 926 codewords.
std::string BinaryData(size_t n) {
  std::mt19937 random(1000);
  std::string s(n, '\0');
  for (char& c : s) {
    const unsigned v = random() % 160;
    c = static_cast<char>(v < 32 ? v : v - 32 + 0x80);
  }
  return s;
}

void EncodeAndPaint(benchmark::State& state, const std::string& data) {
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_MixedText100(benchmark::State& state) { EncodeAndPaint(state, kMixedText); }
BENCHMARK(BM_MixedText100);

void BM_Binary1000(benchmark::State& state) { EncodeAndPaint(state, BinaryData(1000)); }
BENCHMARK(BM_Binary1000);

// The longest input: 1850 letters fill the largest symbol (926 data codewords).
void BM_LargestText(benchmark::State& state) { EncodeAndPaint(state, std::string(1850, 'A')); }
BENCHMARK(BM_LargestText);

}  // namespace

BENCHMARK_MAIN();
