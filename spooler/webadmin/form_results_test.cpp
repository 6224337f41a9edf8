// The form line of "\mess.txt": the scan's rules, each form's fields, and
// lines of any bytes.
#include "spooler/webadmin/form_results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "spooler/base/settings.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

// One line for the format "N=%u T=%s" with the count and the two values expected afterwards. A
// field the scan does not reach keeps its start value, so -1 and "old" stand for "not stored".
struct ScanCase {
  const char* what;
  const char* line;
  int stored;
  std::int32_t number;
  const char* text;
};

TEST(ScanFormLine, StoresFieldsUntilTheFirstMismatch) {
  const ScanCase cases[] = {
      {"both fields", "N=42 T=abc", 2, 42, "abc"},
      {"blanks in the format match any run, also none", "N=42T=abc", 2, 42, "abc"},
      {"leading blanks before a field", "N=   7 T=  x", 2, 7, "x"},
      {"a text stops at a blank", "N=1 T=ab cd", 2, 1, "ab"},
      {"a mismatch after the first field", "N=5 X=abc", 1, 5, "old"},
      {"a mismatch at once", "DHCP=1", 0, -1, "old"},
      {"an empty line", "", 0, -1, "old"},
      {"a number that is no number", "N=x T=abc", 0, -1, "old"},
      {"a sign is no digit", "N=-3 T=abc", 0, -1, "old"},
      {"the largest 32-bit number wraps as the C library stores it", "N=4294967295 T=a", 2, -1, "a"},
      {"a number beyond 32 bits stops the scan", "N=4294967296 T=a", 0, -1, "old"},
      {"a text longer than its field stops the scan", "N=1 T=12345678", 1, 1, "old"},
      {"a text that just fits", "N=1 T=1234567", 2, 1, "1234567"},
      {"a missing text at the end", "N=1 T=", 1, 1, "old"},
  };
  // Number and field are set up anew for each case, so a value left by one case cannot pass for
  // the result of the next.
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t number = -1;
    struct {
      char text[8] = "old";
      char guard[4] = "GRD";  // right after the field: an overrun shows here
    } field;
    // The array of 8 gives a capacity of 7: "1234567" fits with its NUL, "12345678" is refused
    // whole and leaves "old".
    EXPECT_EQ(ScanFormLine(c.line, "N=%u T=%s", {NumberField(&number), TextField(field.text)}), c.stored);
    EXPECT_EQ(number, c.number);
    EXPECT_STREQ(field.text, c.text);
    EXPECT_STREQ(field.guard, "GRD");
  }
}

class FormResultsTest : public testing::SpoolerTest {
 protected:
  // Replaces the hand-over file that the Read functions open, so each call stands for one posted
  // form.
  void Line(const std::string& line) { WriteFile("mess.txt", line); }
};

TEST_F(FormResultsTest, SerialLineFillsTheFiveSettings) {
  // The line ends in a newline, which %s treats as a blank; the last value is therefore stored
  // without it.
  Line("Baudrate=9600 Bits=8 Parity=EVEN StopBits=1.5 FlowControl=XON/XOFF\n");
  ReadSerialForm();
  EXPECT_EQ(Settings.baudRate, 9600);
  EXPECT_EQ(Settings.bits, 8);
  EXPECT_STREQ(Settings.parity, "EVEN");
  EXPECT_STREQ(Settings.stopBits, "1.5") << "stored as it is";
  EXPECT_STREQ(Settings.flowControl, "XON/XOFF");
}

TEST_F(FormResultsTest, NetworkLineFillsTheAddresses) {
  // The second line would set DHCP to 1. That the setting ends as 0 shows that only the first line
  // is read.
  Line("DHCP=0 IP_Adress=127.0.0.5 IP_Maska=255.0.0.0 IP_Gate=127.0.0.1\nDHCP=1\n");
  ReadNetworkForm();
  EXPECT_EQ(Settings.dhcp, 0);
  EXPECT_STREQ(Settings.ipAddress, "127.0.0.5");
  EXPECT_STREQ(Settings.ipMask, "255.0.0.0");
  EXPECT_STREQ(Settings.ipGate, "127.0.0.1");

  // After the number the format's blank swallows the newline, then "I" meets the end of the line
  // and the scan stops with one field stored.
  Line("DHCP=1\n");  // dynamic addressing: the addresses stay
  ReadNetworkForm();
  EXPECT_EQ(Settings.dhcp, 1);
  EXPECT_STREQ(Settings.ipAddress, "127.0.0.5");
}

TEST_F(FormResultsTest, ALineOfAnotherFormStoresWhatMatches) {
  // "B" against the "D" of "DHCP" fails on the first character, so no network setting changes.
  Line("Baudrate=9600 Bits=8 Parity=EVEN StopBits=1 FlowControl=NONE\n");
  ReadNetworkForm();
  EXPECT_EQ(Settings.dhcp, 1);
  EXPECT_STREQ(Settings.ipAddress, "");
  // "L" against "B" ends this scan at once too; the later "Bits=7" is not searched for, since
  // fields are matched by position.
  Line("LOGO_number=5 Bits=7\n");
  ReadSerialForm();
  EXPECT_EQ(Settings.baudRate, 115200);
}

TEST_F(FormResultsTest, LogoNumberIsSavedFromOne) {
  Line("LOGO_number=0\n");
  ReadLogoForm();
  EXPECT_EQ(Settings.logo, 0);
  // The file must be missing after the first form, or the check for LOGO=3 below would not show
  // which form wrote it.
  EXPECT_FALSE(FileExists("ResidentFlash/CFG.ini")) << "LOGO 0 is not saved";
  Line("LOGO_number=3\n");
  ReadLogoForm();
  EXPECT_EQ(Settings.logo, 3);
  EXPECT_NE(ReadFile("ResidentFlash/CFG.ini").find("LOGO=3\n"), std::string::npos);
}

TEST_F(FormResultsTest, NoFileOrAnEmptyLineChangesNothing) {
  // No form line has been written yet, so this call covers the missing file.
  ReadSerialForm();
  // The first line is empty and the good values stand on the second, where the reader does not
  // look.
  Line("\nBaudrate=9600 Bits=7\n");
  ReadSerialForm();
  EXPECT_EQ(Settings.baudRate, 115200);
  EXPECT_EQ(Settings.bits, 8);
}

TEST_F(FormResultsTest, OnlyTheFirst254BytesOfTheLineCount) {
  // The text before the first E takes 28 bytes, so 226 of the 300 letters are read. That is still
  // too long for the parity, and the scan stops after two stored fields.
  Line("Baudrate=9600 Bits=7 Parity=" + std::string(300, 'E') + "\n");
  ReadSerialForm();
  EXPECT_EQ(Settings.baudRate, 9600);
  EXPECT_EQ(Settings.bits, 7);
  EXPECT_STREQ(Settings.parity, "NONE") << "a value longer than its setting is not taken";
}

// Lines of random bytes, and random cuts and changes of good lines, never
// write past a setting: the guard after each text field stays, every text
// stays terminated within its field.
TEST_F(FormResultsTest, AnyLineKeepsTheSettingsWhole) {
  const std::string good[] = {
      "DHCP=0 IP_Adress=127.0.0.5 IP_Maska=255.0.0.0 IP_Gate=127.0.0.1",
      "Baudrate=19200 Bits=7 Parity=EVEN StopBits=1.5 FlowControl=XON/XOFF",
      "LOGO_number=3",
  };
  // A fixed seed gives the same lines on every run, so a failing round can be repeated.
  std::mt19937 random(600);
  for (int round = 0; round < 3000; ++round) {
    std::string line = good[round % 3];
    switch (random() % 3) {
      case 0:
        // The + 1 lets the cut fall anywhere from an empty line to the full one.
        line.resize(random() % (line.size() + 1));
        break;
      case 1:
        // The new bytes can be NUL or a newline, which end the line early, or values above 127,
        // which are negative where char is signed.
        for (int k = 0; k < 4; ++k) line[random() % line.size()] = static_cast<char>(random() % 256);
        break;
      default:
        line.clear();
        // Up to 299 bytes, so some lines are longer than the 254 the reader takes.
        for (unsigned n = random() % 300; n > 0; --n) line.push_back(static_cast<char>(random() % 256));
    }
    Line(line);
    ReadNetworkForm();
    ReadSerialForm();
    // Scans directly instead of calling ReadLogoForm, which would save the settings in each round
    // that leaves a logo number of 1 or more.
    ScanFormLine(line.c_str(), "LOGO_number=%u", {NumberField(&Settings.logo)});
    // Looking at most one byte past the capacity makes a lost terminator come out as capacity + 1,
    // which fails the check without reading further. Settings carry over from round to round, so
    // damage done earlier would still show.
    for (const char* field : {Settings.ipAddress, Settings.ipMask, Settings.ipGate})
      ASSERT_LE(strnlen(field, kAddressCapacity + 1), kAddressCapacity);
    ASSERT_LE(strnlen(Settings.parity, kParityCapacity + 1), kParityCapacity);
    ASSERT_LE(strnlen(Settings.stopBits, kStopBitsCapacity + 1), kStopBitsCapacity);
    ASSERT_LE(strnlen(Settings.flowControl, kFlowControlCapacity + 1), kFlowControlCapacity);
  }
}

}  // namespace
}  // namespace spooler
