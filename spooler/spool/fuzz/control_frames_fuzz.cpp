// libFuzzer target: any byte string as the start of a transfer. The frame
// its first bytes make is the one every longer start makes (a settings query
// may grow into a settings dump), so the port, which looks at three bytes,
// and the interpreter, which looks at the whole job, agree. A control frame
// is then handled as the port answers it where that needs no connection (a
// settings reply, a remote settings record) and run as a spooled job.
// Print data is interpret_job_fuzz's.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/intake/raw_print_port.h"
#include "spooler/spool/control_frames.h"
#include "spooler/spool/remote_settings.h"
#include "spooler/testing/ready_device.h"
#include "spooler/testing/spooler_fixture.h"

using spooler::ControlFrame;
using spooler::testing::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spooler::testing::SetUpFastDeviceOnce();

  const ControlFrame frame = spooler::ClassifyFrame(data, size);
  Check(spooler::ClassifyFrame(nullptr, size) == ControlFrame::None, "no bytes are no frame");
  for (std::size_t k = 0; k <= std::min<std::size_t>(size, 6); ++k) {
    // A copy of just the first k bytes, so that a read past them is caught.
    std::vector<std::uint8_t> start(data, data + k);
    const ControlFrame shorter = spooler::ClassifyFrame(k == 0 ? nullptr : start.data(), k);
    Check(shorter == ControlFrame::None || shorter == frame ||
              (shorter == ControlFrame::SettingsQuery && frame == ControlFrame::SettingsDump),
          "a longer start makes the same frame");
  }
  if (frame == ControlFrame::None) return 0;

  spooler::Settings.Reset();
  spooler::Settings.beepsBefore = spooler::Settings.beepsAfter = 0;
  spooler::WriteSettings();
  if (frame == ControlFrame::SettingsQuery || frame == ControlFrame::SettingsDump) {
    auto reply = std::make_unique<ce::BYTE[]>(spooler::kSettingsReplySize);
    const int length = spooler::BuildSettingsReply(reply.get());
    Check(length >= 3 && static_cast<std::size_t>(length) <= spooler::kSettingsReplySize,
          "the reply fits its buffer");
  }
  if (frame == ControlFrame::RemoteSettings) {
    std::vector<ce::BYTE> record(data, data + std::min<std::size_t>(size, spooler::kSettingsRecordLimit));
    const int n = static_cast<int>(record.size()) + 2;
    record.resize(record.size() + 2, 0);
    spooler::ApplyRemoteSettings(record.data(), n);
    spooler::testing::EndSpoolerWorkers();  // a serial change starts the COM1 worker again
    spooler::WriteSettings();
  }

  // The same bytes as a job from the spool.
  spooler::testing::InterpretAsJob(data, size);
  return 0;
}
