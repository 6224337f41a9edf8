// The control frames a transfer or a job may begin with, told apart by their
// first bytes (hexadecimal below). The intake answers the frames of a host
// (name, settings, device command) on the connection or line they came on;
// the interpreter acts on the maintenance frames that arrive as jobs
// (program image, settings dump, remote settings) and on a device command's
// prefix. Anything else is print data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace spooler {

enum class ControlFrame {
  None,            // print data
  NameQuery,       // 11, anything
  NameChange,      // 0F, new name, 00
  SettingsQuery,   // 13 13, anything (but 13 13 13 13)
  SettingsDump,    // 13 13 13 13
  RemoteSettings,  // 13 12, two bytes, settings text
  ProgramImage,    // 13 11, the signed program image
  DeviceCommand,   // 1B 1B, command byte, data
};

// The frame the first `length` bytes at `bytes` begin; None for fewer
// bytes than the frame's prefix.
ControlFrame ClassifyFrame(const std::uint8_t* bytes, std::size_t length);

}  // namespace spooler
