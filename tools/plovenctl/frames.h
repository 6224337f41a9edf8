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

}  // namespace plovenctl
