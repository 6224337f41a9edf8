#include "tools/plovenctl/frames.h"

namespace plovenctl {

std::string NameQueryFrame() { return std::string(1, '\x11'); }

std::string NameChangeFrame(const std::string& name) { return '\x0F' + name + std::string(1, '\0'); }

std::string SettingsQueryFrame() { return "\x13\x13"; }

std::string SettingsInstallFrame(const std::string& settings) {
  return std::string("\x13\x12", 2) + std::string(2, '\0') + settings;
}

std::optional<std::string> NameInAnswer(const std::string& answer, char command) {
  if (answer.empty() || answer[0] != command) return std::nullopt;
  const std::size_t end = answer.find('\0', 1);
  if (end == std::string::npos) return std::nullopt;
  return answer.substr(1, end - 1);
}

std::optional<std::string> SettingsInReply(const std::string& reply) {
  if (reply.size() < 3 || reply[0] != '\x13') return std::nullopt;
  const std::size_t length =
      static_cast<unsigned char>(reply[1]) + 256u * static_cast<unsigned char>(reply[2]);
  if (length < 4 || reply.size() < length - 1) return std::nullopt;
  return reply.substr(3, length - 4);
}

bool IsOk(const std::string& answer) { return answer == std::string("OK", 3); }

}  // namespace plovenctl
