/*
 * Tells frames apart by testing prefixes from the shortest to the longest, so that a byte is read
 * only once the length is known to cover it.
 */
#include "spooler/spool/control_frames.h"

namespace spooler {

namespace {

constexpr std::uint8_t kNameQuery = 0x11;
constexpr std::uint8_t kNameChange = 0x0F;
constexpr std::uint8_t kMaintenance = 0x13;
constexpr std::uint8_t kEscape = 0x1B;

}  // namespace

ControlFrame ClassifyFrame(const std::uint8_t* bytes, std::size_t length) {
  if (bytes == nullptr || length == 0) return ControlFrame::None;
  if (bytes[0] == kNameQuery) return ControlFrame::NameQuery;
  if (bytes[0] == kNameChange) return ControlFrame::NameChange;
  // The one-byte prefixes are settled above; from here on bytes[1] is needed.
  if (length < 2) return ControlFrame::None;
  if (bytes[0] == kEscape && bytes[1] == kEscape) return ControlFrame::DeviceCommand;
  if (bytes[0] != kMaintenance) return ControlFrame::None;
  switch (bytes[1]) {
    case 0x11:
      return ControlFrame::ProgramImage;
    case 0x12:
      return ControlFrame::RemoteSettings;
    case 0x13:
      // The length test must stay first, as it guards the reads of bytes 2 and 3.
      if (length >= 4 && bytes[2] == kMaintenance && bytes[3] == kMaintenance)
        return ControlFrame::SettingsDump;
      return ControlFrame::SettingsQuery;
    default:
      return ControlFrame::None;
  }
}

}  // namespace spooler
