// libFuzzer target: any byte string as the settings file, read as at
// start-up (which rewrites it in its canonical form). Every text setting
// ends within its field, and the canonical file read again gives itself:
// what the device writes, it reads back the same.
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/kernel/device_root.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/testing/ready_device.h"

using spooler::testing::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spooler::testing::SetUpFastDeviceOnce();
  spooler::Settings.Reset();
  std::ofstream(ce::host::DeviceRoot() + "/objstore/ResidentFlash/CFG.ini",
                std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  spooler::ReadSettings();
  Check(spooler::testing::SettingsTextsEnded(), "every text setting ends within its field");
  const std::string canonical = spooler::testing::SettingsFileBytes();
  Check(!canonical.empty(), "the settings file is written");
  spooler::Settings.Reset();
  spooler::ReadSettings();
  Check(spooler::testing::SettingsFileBytes() == canonical, "the canonical file reads back as itself");
  return 0;
}
