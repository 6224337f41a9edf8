// What it costs to hand a receipt to the device: the 40-line receipt of the
// text layout's benchmark (receipt_40_lines.prn) interpreted and drawn by
// the spooler
//   - in process: the printer context is the spooler's fake, which takes
//     every band and answers every escape; nothing leaves the process;
//   - handed over: the printer context is the graphics system's with
//     libPAGEDRV.so, whose blocks cross the printer port's socket to a
//     PrinterPortServer in a second process, where "LPT1:" is the port
//     driver on an engine that takes every batch at once.
// The difference of the two is the hand-over; a third run makes every send
// wait for the port (the port before its sends were batched). Run with
//   build/bench/handover_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "drivers/parshim/engine_link.h"
#include "drivers/parshim/port_stream_device.h"
#include "platform/devmgr/devmgr.h"
#include "platform/gdi/font_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/printer_context.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/prnport/port_protocol.h"
#include "platform/prnport/prnport.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/render/font_installation.h"
#include "spooler/render/job_context.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/testing/fake_printer.h"

namespace {

// An engine that takes every batch and reports a closed lid with paper.
class SinkEngine final : public parshim::EngineLink {
 public:
  ce::BOOL Control(ce::DWORD code, const void*, ce::DWORD, void* out, ce::DWORD outSize,
                   ce::DWORD* returned) override {
    auto* o = static_cast<std::uint8_t*>(out);
    std::memset(o, 0, outSize);
    if (code == parshim::IOCTL_RTT_GETSTATE) o[1 + parshim::kStateSensors] = parshim::kSensorLidClosed;
    *returned = code == parshim::IOCTL_RTT_GETSTATE ? 9 : code == parshim::IOCTL_RTT_GET_SETUP ? 17 : 1;
    return ce::TRUE;
  }
};

// The device's side: "LPT1:" and the printer port, until the parent ends.
[[noreturn]] void ServePort(int readyFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  SinkEngine engine;
  ce::host::RegisterDevice(u"LPT1:", std::make_shared<parshim::PortStreamDevice>(engine));
  auto server = ce::host::PrinterPortServer::Start();
  const char ready = server != nullptr ? 1 : 0;
  (void)!::write(readyFd, &ready, 1);
  for (;;) ::pause();
}

std::string ReadJob() {
  std::ifstream file(PLOVEN_HANDOVER_JOB, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void PrintJob(const std::string& job) {
  spooler::beginJob(spooler::render.jobContext, static_cast<unsigned>(job.size()));
  std::memcpy(spooler::render.jobContext.data, job.data(), job.size());
  spooler::interpretJob(spooler::render.jobContext);
  spooler::endJob(spooler::render.jobContext);
}

std::string g_job;

void BM_ReceiptInProcess(benchmark::State& state) {
  spooler::testing::FakePrinter printer(spooler::testing::FakePrinter::Record::Nothing);
  for (auto _ : state) PrintJob(g_job);
  state.counters["receipts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiptInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceiptHandedOverToThePort(benchmark::State& state) {
  for (auto _ : state) PrintJob(g_job);
  state.counters["receipts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiptHandedOverToThePort)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with every send waiting for the port to take it: one round trip
// per 256 bytes, as the port worked before its sends were batched.
void BM_ReceiptHandedOverEachSendWaiting(benchmark::State& state) {
  ce::host::SetPrinterPortWindow(0);
  for (auto _ : state) PrintJob(g_job);
  ce::host::SetPrinterPortWindow(ce::host::prnport::kDefaultWindowBytes);
  state.counters["receipts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiptHandedOverEachSendWaiting)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_job = ReadJob();
  if (g_job.empty()) {
    std::fprintf(stderr, "handover_bench: cannot read %s\n", PLOVEN_HANDOVER_JOB);
    return 1;
  }
  ce::testing::TempDeviceRoot root;
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t device = ::fork();
  if (device == 0) ServePort(ready[1]);
  char started = 0;
  if (device < 0 || ::read(ready[0], &started, 1) != 1 || started != 1) {
    std::fprintf(stderr, "handover_bench: the printer port did not start\n");
    return 1;
  }

  ce::testing::CopyDeviceFonts(root);
  spooler::Settings.Reset();
  spooler::shared.Reset();
  ce::host::SetPrinterDriverFolder(PLOVEN_BIN_DIR);
  ce::HDC dc = ce::CreateDC(u"pagedrv.dll", nullptr, u"LPT1:", nullptr);
  if (dc == nullptr) {
    std::fprintf(stderr, "handover_bench: no printer context (libPAGEDRV.so in %s?)\n", PLOVEN_BIN_DIR);
    return 1;
  }
  spooler::shared.dcPrinter->Attach(dc);
  spooler::CreatePageSurface();
  spooler::installFonts();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  ce::DeleteDC(dc);
  spooler::shared.dcPrinter->Attach(nullptr);
  ::kill(device, SIGTERM);
  ::waitpid(device, nullptr, 0);
  return 0;
}
