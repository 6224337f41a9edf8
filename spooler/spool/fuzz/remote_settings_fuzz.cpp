// libFuzzer target: any byte string as the settings text of a remote
// settings record, taken as the raw print port takes one (13 12, two count
// bytes, the text), over the initial settings. Whatever the record holds,
// the settings file is still there afterwards and reads back as itself,
// every text setting ends within its field, and the settings reply made
// next fits its buffer and counts what it carries.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/spool/remote_settings.h"
#include "spooler/testing/ready_device.h"
#include "spooler/testing/spooler_fixture.h"

using spooler::testing::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spooler::testing::SetUpFastDeviceOnce();
  spooler::Settings.Reset();
  spooler::Settings.beepsBefore = spooler::Settings.beepsAfter = 0;
  spooler::WriteSettings();

  // The record as the port hands it on: its bytes, then two bytes of room.
  std::vector<ce::BYTE> record = {0x13, 0x12, static_cast<ce::BYTE>(size & 0xFF),
                                  static_cast<ce::BYTE>((size >> 8) & 0xFF)};
  record.insert(record.end(), data, data + size);
  const int n = static_cast<int>(record.size()) + 2;
  record.resize(record.size() + 2, 0);
  spooler::ApplyRemoteSettings(record.data(), n);
  // A serial change starts the COM1 worker again: ended here, so that no
  // input runs beside the last one's, and none is left at the end.
  spooler::testing::EndSpoolerWorkers();

  Check(spooler::testing::SettingsTextsEnded(), "every text setting ends within its field");
  const std::string installed = spooler::testing::SettingsFileBytes();
  Check(!installed.empty(), "a settings file is there");
  spooler::ReadSettings();
  Check(spooler::testing::SettingsFileBytes() == installed, "the settings file reads back as itself");

  auto reply = std::make_unique<ce::BYTE[]>(spooler::kSettingsReplySize);
  const int length = spooler::BuildSettingsReply(reply.get());
  Check(length >= 3 && static_cast<std::size_t>(length) <= spooler::kSettingsReplySize,
        "the reply fits its buffer");
  Check(reply[0] == 0x13 && reply[1] + 256 * reply[2] == length + 1, "the reply counts what it carries");
  return 0;
}
