// A typical receipt printed into the page memory without the engine: the
// job is interpreted by the text language (interpretJob, with its framing)
// and every piece of text measured, justified and drawn by the text layout.
// The printer context takes the bands and answers "ready"; nothing goes to
// a driver. Goal: at least 200 receipts a second on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/gdi/font_test_support.h"
#include "spooler/base/settings.h"
#include "spooler/render/font_installation.h"
#include "spooler/render/job_context.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/job_trace_recorder.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/testing/fake_printer.h"

namespace {

using spooler::testing::FakePrinter;

// 40 lines: a centred bold double-height head, Russian item lines in code
// page 866 (the job uses escape sequences), prices, a right-aligned total,
// underlined and condensed lines.
std::string Receipt() {
  const std::string esc = "\x1b";
  std::string job;
  job += esc + "(A3" + esc + "E" + esc + "w1" + "PLOVEN-600" + esc + "w0" + esc + "F\n";
  job += "\x8c\xa0\xa3\xa0\xa7\xa8\xad \xfc 17\n";  // "Магазин № 17"
  job += esc + "(A0" + "\x97\xa5\xaa 000123   18.12.2026 12:00\n";
  for (int i = 0; i < 28; ++i) {
    job += (i % 2 ? "\x95\xab\xa5\xa1 \xa1\xa5\xab\xeb\xa9    "
                  : "\x8c\xae\xab\xae\xaa\xae 3,2%   ");  // Хлеб белый / Молоко
    job += std::to_string(10 + i) + ",50 x 2\n";
  }
  job += esc + "-1" + "\x88\x92\x8e\x83\x8e" + esc + "-0\n";  // ИТОГО
  job += esc + "(A2" + esc + "E" + "1234,56\n" + esc + "F" + esc + "(A0";
  job +=
      "\x0f"
      "Condensed footer text, cashier 7\n"
      "\x12";
  job += esc + "(A3" + "\x91\xaf\xa0\xe1\xa8\xa1\xae!\n" + esc + "(A0";  // Спасибо!
  job += "www.example.test\n";
  job += esc + "4" + "italic line" + esc + "5\n";
  job += esc + "W1" + "WIDE" + esc + "W0\n";
  job += "\n\n";
  return job;
}

struct Device {
  Device() {
    ce::testing::CopyDeviceFonts(root);
    spooler::Settings.Reset();
    spooler::shared.Reset();
    spooler::CreatePageSurface();  // before the printer: a plain memory context
    spooler::installFonts();
    printer.emplace(FakePrinter::Record::Nothing);
  }
  ce::testing::TempDeviceRoot root;
  std::optional<FakePrinter> printer;
};

void PrintJob(const std::string& job) {
  spooler::beginJob(spooler::render.jobContext, static_cast<unsigned>(job.size()));
  std::memcpy(spooler::render.jobContext.data, job.data(), job.size());
  spooler::interpretJob(spooler::render.jobContext);
  spooler::endJob(spooler::render.jobContext);
}

void BM_ReceiptInterpretedAndDrawn(benchmark::State& state) {
  static Device device;
  const std::string job = Receipt();
  for (auto _ : state) PrintJob(job);
  state.SetItemsProcessed(state.iterations());
  state.counters["receipts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiptInterpretedAndDrawn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same receipt with the job trace the device writes for its console:
// every step recorded and the JSON written to a file per job.
void BM_ReceiptTraced(benchmark::State& state) {
  static Device device;
  const std::string job = Receipt();
  const std::string path = device.root.Path() + "/trace.json";
  spooler::JobTraceRecorder recorder([&](const std::string& trace, std::int64_t) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(trace.data(), 1, trace.size(), file);
    std::fclose(file);
  });
  spooler::render.pJobObserver = &recorder;
  for (auto _ : state) PrintJob(job);
  spooler::render.pJobObserver = nullptr;
  state.SetItemsProcessed(state.iterations());
  state.counters["receipts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiptTraced)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
