#include "spooler/testing/ready_device.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kernel/device_root.h"
#include "spooler/base/settings.h"
#include "spooler/program/upcalls.h"
#include "spooler/render/page_surface.h"
#include "spooler/testing/fake_printer.h"

namespace spooler::testing {

void SetUpDevice() {
  char pattern[] = "/tmp/ploven-fuzz-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) std::abort();
  std::filesystem::create_directories(std::string(root) + "/objstore/ResidentFlash/KSPOOL/OUT");
  ce::host::SetDeviceRoot(root);
  RegisterUpcalls();
  CreatePageSurface();
  static FakePrinter printer(FakePrinter::Record::Nothing);
  Settings.beepsBefore = Settings.beepsAfter = 0;
}

}  // namespace spooler::testing
