// The web server's form extension ("skeleton1.dll" of the "/Printer" root):
// a posted administration form becomes one line in "\mess.txt" and a window
// message to "KSPOOLER", which reads the line:
//
//   0x600  "DHCP=%u IP_Adress=%s IP_Maska=%s IP_Gate=%s"
//   0x601  "Baudrate=%u Bits=%u Parity=%s StopBits=%s FlowControl=%s"
//   0x602  "LOGO_number=%u"
//
// The form is named by its field "Form" (IP, COM, LOGO). Every value is
// checked before anything is written: numbers are decimal digits, texts
// are at most 31 letters, digits and . : / , _ + -.
// A network form with dynamic addressing may leave the addresses out; its
// line then ends after "DHCP=1", so that the spooler keeps the addresses it
// has.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/ce_types.h"

namespace ce::host {

inline constexpr UINT kNetworkFormMessage = 0x600;
inline constexpr UINT kSerialFormMessage = 0x601;
inline constexpr UINT kLogoFormMessage = 0x602;

// The posted fields in the order the browser sent them.
using FormFields = std::vector<std::pair<std::string, std::string>>;

struct FormLine {
  bool ok = false;
  std::string line;  // without its line feed
  UINT message = 0;
  std::string error;  // why the form was refused (for the answer page)
};

FormLine FormLineOf(const FormFields& fields);

// Writes the line to "\mess.txt" (whole or not at all) and posts the
// message to the window "KSPOOLER" of the device. False with a reason in
// *error. Calls are serialised, so that two forms never mix in the file.
bool DeliverForm(const FormLine& form, std::string* error);

}  // namespace ce::host
