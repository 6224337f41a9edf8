// libFuzzer target: any byte string as a spooled job, through interpretJob
// with a printer that is always ready, in a device root of its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/kernel/device_root.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/program/upcalls.h"
#include "spooler/render/job_context.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/spool/control_frames.h"
#include "spooler/testing/fake_printer.h"

namespace {

void SetUpDevice() {
  char pattern[] = "/tmp/ploven-fuzz-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) std::abort();
  std::filesystem::create_directories(std::string(root) + "/objstore/ResidentFlash/KSPOOL/OUT");
  ce::host::SetDeviceRoot(root);
  spooler::RegisterUpcalls();
  // The page memory is made first, compatible with no printer: a context
  // compatible with the stand-in printer's handle could not be made, and
  // then no text would be drawn at all.
  spooler::CreatePageSurface();
  // Accepts every page and answers the status of a closed lid with paper.
  static spooler::testing::FakePrinter printer(spooler::testing::FakePrinter::Record::Nothing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (SetUpDevice(), true);
  static_cast<void>(ready);
  // Remote settings records are the settings model's to check, and a
  // changed one waits seconds; they are left out here.
  if (spooler::ClassifyFrame(data, size) == spooler::ControlFrame::RemoteSettings) return 0;
  spooler::Settings.beepsBefore = spooler::Settings.beepsAfter = 0;
  if (!spooler::beginJob(spooler::render.jobContext, static_cast<unsigned>(size))) return 0;
  std::memcpy(spooler::render.jobContext.data, data, spooler::render.jobContext.length);
  spooler::interpretJob(spooler::render.jobContext);
  spooler::endJob(spooler::render.jobContext);
  return 0;
}
