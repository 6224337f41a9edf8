// The form extension's lines: what each administration form becomes, and
// the forms it refuses before anything is written.
#include "platform/httpd/form_extension.h"

#include <gtest/gtest.h>

namespace ce::host {
namespace {

// One posted form and the result expected of it. For a refused form the line and message are just
// fillers: the test does not compare them.
struct FormCase {
  const char* what;
  FormFields fields;
  bool ok;
  const char* line;
  UINT message;
};

// The accepted forms come first, then the refused ones. Each refused form is meant to break a
// single rule, so its other values should pass; "x" and "y" are enough for a mask and a gateway
// because the text check looks at characters and length. The limits are tested from above: 32
// characters against a limit of 31, and 11 digits against a limit of 9. A field that no builder
// reads, such as DHCP_enable_e, must not disturb the result.
const FormCase kCases[] = {
    {"serial form, English page",
     {{"Form", "COM"},
      {"Baudrate_e", "19200"},
      {"Bits", "7"},
      {"Parity", "EVEN"},
      {"StopBits", "1.5"},
      {"FlowControl", "XON/XOFF"}},
     true,
     "Baudrate=19200 Bits=7 Parity=EVEN StopBits=1.5 FlowControl=XON/XOFF",
     kSerialFormMessage},
    {"serial form, Russian page",
     {{"Form", "COM"},
      {"Baudrate_r", "9600"},
      {"Bits", "8"},
      {"Parity", "NONE"},
      {"StopBits", "1"},
      {"FlowControl", "NONE"}},
     true,
     "Baudrate=9600 Bits=8 Parity=NONE StopBits=1 FlowControl=NONE",
     kSerialFormMessage},
    {"static network form",
     {{"Form", "IP"},
      {"DHCP", "0"},
      {"IPaddress", "127.0.0.5"},
      {"Maska", "255.0.0.0"},
      {"Gate", "127.0.0.1"}},
     true,
     "DHCP=0 IP_Adress=127.0.0.5 IP_Maska=255.0.0.0 IP_Gate=127.0.0.1",
     kNetworkFormMessage},
    {"dynamic network form: the disabled address fields are not sent",
     {{"Form", "IP"}, {"DHCP", "1"}, {"DHCP_enable_e", "on"}},
     true,
     "DHCP=1",
     kNetworkFormMessage},
    {"a form without scripts: the later choice wins over the hidden default",
     {{"Form", "IP"},
      {"DHCP", "1"},
      {"DHCP", "0"},
      {"IPaddress", "127.0.0.9"},
      {"Maska", "255.0.0.0"},
      {"Gate", "127.0.0.1"}},
     true,
     "DHCP=0 IP_Adress=127.0.0.9 IP_Maska=255.0.0.0 IP_Gate=127.0.0.1",
     kNetworkFormMessage},
    {"logo form", {{"Form", "LOGO"}, {"group_e", "3"}}, true, "LOGO_number=3", kLogoFormMessage},
    {"logo form, Russian page",
     {{"Form", "LOGO"}, {"group_r", "1"}},
     true,
     "LOGO_number=1",
     kLogoFormMessage},

    {"no form name", {{"group_e", "3"}}, false, "", 0},
    {"unknown form", {{"Form", "WIFI"}}, false, "", 0},
    {"static form without its addresses", {{"Form", "IP"}, {"DHCP", "0"}}, false, "", 0},
    {"DHCP neither 0 nor 1", {{"Form", "IP"}, {"DHCP", "2"}}, false, "", 0},
    {"a blank inside a value would shift the line's fields",
     {{"Form", "IP"}, {"DHCP", "0"}, {"IPaddress", "1.2.3.4 IP_Maska=0"}, {"Maska", "x"}, {"Gate", "y"}},
     false,
     "",
     0},
    {"a line feed inside a value would start a second line",
     {{"Form", "LOGO"}, {"group_e", "2\nDHCP=0"}},
     false,
     "",
     0},
    {"an address longer than the setting holds",
     {{"Form", "IP"}, {"DHCP", "0"}, {"IPaddress", std::string(32, '1')}, {"Maska", "x"}, {"Gate", "y"}},
     false,
     "",
     0},
    {"a baud rate that is no number",
     {{"Form", "COM"},
      {"Baudrate_e", "-9600"},
      {"Bits", "8"},
      {"Parity", "NONE"},
      {"StopBits", "1"},
      {"FlowControl", "NONE"}},
     false,
     "",
     0},
    {"a number too long for the setting", {{"Form", "LOGO"}, {"group_e", "99999999999"}}, false, "", 0},
    {"serial form with a field missing",
     {{"Form", "COM"}, {"Baudrate_e", "9600"}, {"Bits", "8"}, {"StopBits", "1"}, {"FlowControl", "NONE"}},
     false,
     "",
     0},
};

// Calls FormLineOf alone, so it needs no device folder, no spooler window and no clean-up.
TEST(FormExtension, FormsBecomeTheirLines) {
  for (const FormCase& c : kCases) {
    // Adds the case's description to a failure message, since the line number is the same for the
    // whole table.
    SCOPED_TRACE(c.what);
    const FormLine line = FormLineOf(c.fields);
    // The EXPECT checks do not stop the test, so one run reports the failures of every case in the
    // table.
    EXPECT_EQ(line.ok, c.ok);
    if (c.ok) {
      // Compares the text, because line.line is a std::string; the order of the fields and the
      // single blanks between them count too.
      EXPECT_EQ(line.line, c.line);
      EXPECT_EQ(line.message, c.message);
    } else {
      // A refusal must not leave a half-built line behind. The wording of the error is left open,
      // so messages can be changed without touching the table.
      EXPECT_TRUE(line.line.empty());
      EXPECT_FALSE(line.error.empty()) << "a refused form says why";
    }
  }
}

}  // namespace
}  // namespace ce::host
