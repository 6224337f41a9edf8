// libFuzzer target: any byte string as the body of an HP-GL/2 job (after
// ESC % 0 B and the two bytes reading skips), through runHpgl with a printer
// that is always ready. The compression method carries over from input to
// input, as from job to job.
#include <cstdint>
#include <cstring>
#include <string>

#include "spooler/render/hpgl_mode.h"
#include "spooler/render/job_context.h"
#include "spooler/render/render_state.h"
#include "spooler/testing/ready_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (spooler::testing::SetUpDevice(), true);
  static_cast<void>(ready);
  std::string job = "\x1B%0BIN";
  job.append(reinterpret_cast<const char*>(data), size);
  if (!spooler::beginJob(spooler::render.jobContext, static_cast<unsigned>(job.size()))) return 0;
  std::memcpy(spooler::render.jobContext.data, job.data(), spooler::render.jobContext.length);
  spooler::startPage(spooler::render.jobContext);
  spooler::runHpgl(spooler::render.jobContext);
  spooler::flushBand(spooler::render.jobContext, spooler::render.jobContext.carryOver);
  spooler::endJob(spooler::render.jobContext);
  return 0;
}
