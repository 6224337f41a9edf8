// libFuzzer target: any byte string as a spooled job, through interpretJob
// with a printer that is always ready, in a device root of its own, traced
// as a running device with a console traces it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "spooler/render/job_trace_recorder.h"
#include "spooler/render/render_state.h"
#include "spooler/spool/control_frames.h"
#include "spooler/testing/ready_device.h"

namespace {

void SetUpTracedDevice() {
  spooler::testing::SetUpDevice();
  // Each trace is made whole (JSON text) and dropped.
  static spooler::JobTraceRecorder recorder([](const std::string& trace, std::int64_t) {
    if (trace.empty()) std::abort();
  });
  spooler::render.pJobObserver = &recorder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (SetUpTracedDevice(), true);
  static_cast<void>(ready);
  // Remote settings records are the settings model's to check, and a
  // changed one waits seconds; they are left out here.
  if (spooler::ClassifyFrame(data, size) == spooler::ControlFrame::RemoteSettings) return 0;
  spooler::testing::InterpretAsJob(data, size);
  return 0;
}
