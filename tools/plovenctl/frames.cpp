/*
 * Builds the request frames as byte strings and takes the device's answers apart; no state is kept
 * between calls. The name, settings, service and serial parsers return nullopt while bytes are
 * still due, so a receive loop can call one after each read to learn whether to go on. The caller
 * then parses the same buffer once more for the value.
 */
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
  // The field is one more than the whole reply: "ABC" comes as 13 07 00 41 42 43, six bytes with a
  // field of 7, so the text is 7 - 4 = 3 bytes. A field below 4 is refused because length - 4
  // would wrap around.
  const std::size_t length =
      static_cast<unsigned char>(reply[1]) + 256u * static_cast<unsigned char>(reply[2]);
  if (length < 4 || reply.size() < length - 1) return std::nullopt;
  return reply.substr(3, length - 4);
}

bool IsOk(const std::string& answer) { return answer == std::string("OK", 3); }

std::string ServiceFrame(unsigned number, unsigned command, const std::string& data) {
  std::string frame;
  frame += '\x02';
  frame += static_cast<char>((number >> 8) & 0xFF);
  frame += static_cast<char>(number & 0xFF);
  frame += '\x03';
  frame += '\0';
  frame += static_cast<char>(command);
  frame += '\x03';
  frame += static_cast<char>((data.size() >> 8) & 0xFF);
  frame += static_cast<char>(data.size() & 0xFF);
  frame += '\x03';
  return frame + data + '\x04';
}

std::optional<ServiceMessage> ParseServiceFrame(const std::string& frame) {
  // Eleven bytes are ten of header and the closing 04, the size of a frame without data.
  if (frame.size() < 11 || frame[0] != '\x02') return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame[i]); };
  const std::size_t length = byte(7) * 256u + byte(8);
  if (frame.size() < 11 + length) return std::nullopt;
  return ServiceMessage{byte(1) * 256u + byte(2), byte(5), frame.substr(10, length)};
}

std::optional<SerialAnswer> ParseSerialAnswer(const std::string& bytes) {
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  // The last "RECV" is the acknowledgement; the reply before it may hold the same letters.
  const std::size_t at = bytes.rfind("RECV");
  if (at == std::string::npos) return std::nullopt;
  const std::string digits = bytes.substr(at + 4, bytes.size() - at - 5);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  SerialAnswer answer;
  answer.acknowledged = static_cast<unsigned>(std::stoul(digits));
  // A reply is followed by one check byte, so "OK", 04, "RECV6" has the marker at 3, the check at
  // 2 and the reply in bytes 0 and 1.
  if (at > 0) {
    answer.reply = bytes.substr(0, at - 1);
    unsigned char check = 0;
    for (char c : answer.reply) check ^= static_cast<unsigned char>(c);
    answer.checkValueRight = check == static_cast<unsigned char>(bytes[at - 1]);
  }
  return answer;
}

}  // namespace plovenctl
