/*
 * Turns a posted administration form into a checked text line, then hands that line to the
 * device's spooler window. FormLineOf picks a builder by the form's name; the builder collects its
 * fields, checks them and returns either an accepted line with its message number or a reason for
 * refusal. This half touches neither files nor windows, so it can be tested alone. DeliverForm
 * does the outside work, and takes the result of the first half, refused or not.
 */
#include "platform/httpd/form_extension.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/fs/atomic_file.h"
#include "platform/fs/fs.h"
#include "platform/kernel/device_root.h"
#include "platform/window/host_commands.h"

namespace ce::host {
namespace {

// Limits for one value: 9 digits at most means 999999999, which fits a 32-bit integer.
constexpr std::size_t kMaxTextValue = 31;
constexpr std::size_t kMaxNumberDigits = 9;

// The last non-empty value of the field; a page may carry a field twice
// (a hidden default and the choice of a form without scripts).
std::string Field(const FormFields& fields, const char* name) {
  // Starts empty, so a missing field and a field sent blank look the same to the callers.
  std::string value;
  for (const auto& [key, v] : fields)
    if (key == name && !v.empty()) value = v;
  return value;
}

// Signs, blanks and decimal points are refused along with the empty string, so "-9600" and "1.5"
// are not numbers here.
bool IsNumber(const std::string& value) {
  if (value.empty() || value.size() > kMaxNumberDigits) return false;
  for (char c : value)
    if (c < '0' || c > '9') return false;
  return true;
}

// Addresses and the serial options need no more than these characters;
// nothing that could end an attribute or start markup in a page.
bool IsText(const std::string& value) {
  if (value.empty() || value.size() > kMaxTextValue) return false;
  // The unsigned type matters: isalnum is undefined for negative values, which a plain char could
  // give for bytes above 0x7F. A blank is not in the list, because blanks separate the fields of
  // the line.
  for (unsigned char c : value)
    if (!std::isalnum(c) && std::strchr(".:/,_+-", c) == nullptr) return false;
  return true;
}

// Leaves ok, line and message at their defaults, so a refused form carries no text that could be
// delivered.
FormLine Refuse(std::string error) {
  FormLine result;
  result.error = std::move(error);
  return result;
}

FormLine Accept(std::string line, UINT message) {
  FormLine result;
  result.ok = true;
  result.line = std::move(line);
  result.message = message;
  return result;
}

FormLine NetworkLine(const FormFields& fields) {
  const std::string dhcp = Field(fields, "DHCP");
  if (dhcp != "0" && dhcp != "1") return Refuse("choose dynamic or static addressing");
  const std::string address = Field(fields, "IPaddress");
  const std::string mask = Field(fields, "Maska");
  const std::string gate = Field(fields, "Gate");
  // The short form needs all three addresses to be absent. If DHCP is 1 and just the address is
  // given, the checks below run and the mask is reported as missing.
  if (dhcp == "1" && address.empty() && mask.empty() && gate.empty())
    return Accept("DHCP=1", kNetworkFormMessage);
  if (!IsText(address)) return Refuse("the IP address is missing or too long");
  if (!IsText(mask)) return Refuse("the mask is missing or too long");
  if (!IsText(gate)) return Refuse("the gateway is missing or too long");
  return Accept("DHCP=" + dhcp + " IP_Adress=" + address + " IP_Maska=" + mask + " IP_Gate=" + gate,
                kNetworkFormMessage);
}

FormLine SerialLine(const FormFields& fields) {
  // The first of the three names with a value wins: Baudrate_e, then Baudrate_r, then the plain
  // name. LogoLine chooses its number in the same way.
  std::string baud = Field(fields, "Baudrate_e");
  if (baud.empty()) baud = Field(fields, "Baudrate_r");
  if (baud.empty()) baud = Field(fields, "Baudrate");
  const std::string bits = Field(fields, "Bits");
  const std::string parity = Field(fields, "Parity");
  const std::string stopBits = Field(fields, "StopBits");
  const std::string flow = Field(fields, "FlowControl");
  if (!IsNumber(baud)) return Refuse("the baud rate must be a number");
  if (!IsNumber(bits)) return Refuse("the number of bits must be a number");
  // Stop bits are checked as text and not as a number, since "1.5" is a valid choice.
  if (!IsText(parity) || !IsText(stopBits) || !IsText(flow))
    return Refuse("parity, stop bits and flow control must each be chosen");
  return Accept("Baudrate=" + baud + " Bits=" + bits + " Parity=" + parity + " StopBits=" + stopBits +
                    " FlowControl=" + flow,
                kSerialFormMessage);
}

FormLine LogoLine(const FormFields& fields) {
  std::string number = Field(fields, "group_e");
  if (number.empty()) number = Field(fields, "group_r");
  if (number.empty()) number = Field(fields, "LOGO_number");
  if (!IsNumber(number)) return Refuse("choose a logo");
  return Accept("LOGO_number=" + number, kLogoFormMessage);
}

std::mutex deliveryMutex;

}  // namespace

FormLine FormLineOf(const FormFields& fields) {
  const std::string form = Field(fields, "Form");
  if (form == "IP") return NetworkLine(fields);
  if (form == "COM") return SerialLine(fields);
  if (form == "LOGO") return LogoLine(fields);
  return Refuse("the form is not one of the device's forms");
}

bool DeliverForm(const FormLine& form, std::string* error) {
  if (!form.ok) {
    if (error) *error = form.error;
    return false;
  }
  // Held until the message is posted, so one form's file and message are finished before the next
  // form replaces the file.
  std::lock_guard lock(deliveryMutex);
  std::string hostPath;
  if (!HostPathOf(u"\\mess.txt", &hostPath)) {
    if (error) *error = "the device has no root folder";
    return false;
  }
  // The file is written before the message is posted, so the line is in place when the window is
  // told of it. If posting fails, the call returns false but the new file remains.
  if (int rc = ReplaceFileAtomically(hostPath, form.line + "\n"); rc != 0) {
    if (error) *error = "\\mess.txt could not be written (errno " + std::to_string(rc) + ")";
    return false;
  }
  return PostToNamedWindow(RunFolder(), u"KSPOOLER", form.message, 0, 0, error);
}

}  // namespace ce::host
