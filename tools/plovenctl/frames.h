// The control frames of the raw print port and the answers to them.
#pragma once

#include <optional>
#include <string>

namespace plovenctl {

inline constexpr std::size_t kNameLimit = 63;  // bytes of the device's name

std::string NameQueryFrame();                                   // 11
std::string NameChangeFrame(const std::string& name);           // 0F, name, 00
std::string SettingsQueryFrame();                               // 13 13
std::string SettingsInstallFrame(const std::string& settings);  // 13 12, 2 bytes, text

// The name in an answer "11|0F, name, 00" once it is whole.
std::optional<std::string> NameInAnswer(const std::string& answer, char command);
// The settings text in a settings reply (13, length low, high, text) once
// the length field says it is whole; also when the device closed early,
// with what came.
std::optional<std::string> SettingsInReply(const std::string& reply);
// True when the answer is the device's "OK" and 00.
bool IsOk(const std::string& answer);

// The service frame of ports 3851 and 3850: 02, number (2 bytes), 03, 00,
// command, 03, length (2 bytes), 03, data, 04 (numbers big-endian).
std::string ServiceFrame(unsigned number, unsigned command, const std::string& data);
// A service frame's number, command and data, once it is whole.
struct ServiceMessage {
  unsigned number = 0;
  unsigned command = 0;
  std::string data;
};
std::optional<ServiceMessage> ParseServiceFrame(const std::string& frame);

// What the serial line brought back for a transfer: the reply (without its
// check value) and the acknowledged byte count, once "RECV<count>" and its 00
// came.
struct SerialAnswer {
  std::string reply;
  bool checkValueRight = true;  // the reply's last byte is the XOR of the others
  unsigned acknowledged = 0;
};
std::optional<SerialAnswer> ParseSerialAnswer(const std::string& bytes);

}  // namespace plovenctl
