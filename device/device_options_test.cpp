/*
 * Checks how ParseDeviceOptions turns an argument list into either options or an error text. One
 * table-driven test covers acceptance and refusal, and the later ones look at the values of
 * accepted options. ConsolePortOf is tested on the parsed result, because the console port depends
 * on both the port offset and an explicit --console address.
 */
#include "device/device_options.h"

#include <gtest/gtest.h>

namespace device {
namespace {

// One table row: the arguments to parse and the outcome they must have.
struct OptionsCase {
  std::vector<std::string> args;
  const char* error;  // substring of the error, nullptr for success
};

// Boundary values come in pairs. Offset 56435 passes because 9100 + 56435 = 65535, the highest
// port, while 56436 would give 65536.
TEST(DeviceOptions, AcceptsAndRejects) {
  const OptionsCase cases[] = {
      {{"--root", "/tmp/r"}, nullptr},
      {{"--root", "/tmp/r", "--listen", "::1", "--port-offset", "56435", "--speed", "0.5"}, nullptr},
      {{}, "--root DIR is required"},
      {{"--listen", "127.0.0.1"}, "--root DIR is required"},
      {{"--root"}, "--root needs a folder"},
      {{"--root", "/"}, "host's root folder"},
      {{"--root", "/tmp/r", "--listen", "localhost"}, "no IPv4 or IPv6 address"},
      {{"--root", "/tmp/r", "--port-offset", "56436"}, "from 0 to 56435"},  // 9100 + N must stay a port
      {{"--root", "/tmp/r", "--port-offset", "-1"}, "from 0 to"},
      {{"--root", "/tmp/r", "--port-offset", "12x"}, "from 0 to"},
      {{"--root", "/tmp/r", "--speed", "0"}, "above 0"},
      {{"--root", "/tmp/r", "--speed", "nan"}, "above 0"},
      {{"--root", "/tmp/r", "--speed"}, "--speed needs a factor"},
      {{"--root", "/tmp/r", "--bogus"}, "unknown option '--bogus'"},
      {{"--root", "/tmp/r", "--console", "[::1]:9300"}, nullptr},
      {{"--root", "/tmp/r", "--console", "9300"}, "no ADDR:PORT"},
      {{"--root", "/tmp/r", "--console", "localhost:9300"}, "no ADDR:PORT"},
      {{"--root", "/tmp/r", "--console", "127.0.0.1:0"}, "no ADDR:PORT"},
      {{"--root", "/tmp/r", "--console", "127.0.0.1:65536"}, "no ADDR:PORT"},
      {{"--root", "/tmp/r", "--console"}, "--console needs ADDR:PORT"},
  };
  for (const OptionsCase& c : cases) {
    ParseResult result = ParseDeviceOptions(c.args);
    // Only for failure messages, so that a failing row can be told from the others.
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    if (c.error == nullptr) {
      EXPECT_TRUE(result.options.has_value()) << joined << ": " << result.error;
    } else {
      EXPECT_FALSE(result.options.has_value()) << joined;
      // Matches a part of the message, so the wording around it can change without breaking the
      // row.
      EXPECT_NE(result.error.find(c.error), std::string::npos) << joined << ": " << result.error;
    }
  }
}

TEST(DeviceOptions, DefaultsAndValues) {
  ParseResult d = ParseDeviceOptions({"--root", "/tmp/r/"});
  ASSERT_TRUE(d.options);
  // The trailing slash is dropped. FindDeviceProcesses compares roots as plain text, so "/tmp/r/"
  // and "/tmp/r" would count as two devices.
  EXPECT_EQ(d.options->root, "/tmp/r");
  EXPECT_EQ(d.options->listen, "127.0.0.1");
  EXPECT_EQ(d.options->portOffset, 0);
  EXPECT_EQ(d.options->speed, 1.0);
  EXPECT_FALSE(d.options->verbose);
  EXPECT_TRUE(d.options->command.empty());

  // --verbose takes no value, so the --root right after it must still be read as an option.
  ParseResult v = ParseDeviceOptions(
      {"--verbose", "--root", "rel/dir", "--port-offset", "7", "--speed", "2.5", "--serial", "/dev/ttyS0"});
  ASSERT_TRUE(v.options);
  EXPECT_EQ(v.options->root.front(), '/') << "a relative root is made absolute";
  EXPECT_EQ(v.options->portOffset, 7);
  EXPECT_EQ(v.options->speed, 2.5);
  EXPECT_EQ(v.options->serial, "/dev/ttyS0");
  EXPECT_TRUE(v.options->verbose);
}

// The console follows the port offset and stays on loopback whatever the
// device listens on, unless told otherwise.
TEST(DeviceOptions, ConsoleAddress) {
  ParseResult d = ParseDeviceOptions({"--root", "/tmp/r", "--listen", "0.0.0.0", "--port-offset", "5"});
  ASSERT_TRUE(d.options);
  EXPECT_TRUE(d.options->console);
  EXPECT_EQ(d.options->consoleAddress, "127.0.0.1");
  EXPECT_EQ(ConsolePortOf(*d.options), 9185);

  ParseResult moved = ParseDeviceOptions({"--root", "/tmp/r", "--console", "[::1]:9300"});
  ASSERT_TRUE(moved.options);
  EXPECT_EQ(moved.options->consoleAddress, "::1");
  EXPECT_EQ(ConsolePortOf(*moved.options), 9300);

  ParseResult off = ParseDeviceOptions({"--root", "/tmp/r", "--no-console"});
  ASSERT_TRUE(off.options);
  EXPECT_FALSE(off.options->console);

  // The largest offset is still accepted although the console no longer fits: 9180 + 56435 =
  // 65615, above 65535. ConsolePortOf reports that as 0.
  ParseResult high = ParseDeviceOptions({"--root", "/tmp/r", "--port-offset", "56435"});
  ASSERT_TRUE(high.options);
  EXPECT_EQ(ConsolePortOf(*high.options), 0) << "9180 + N is no port any more";
}

TEST(DeviceOptions, CommandStartsAtFirstWord) {
  // Arguments of the command that look like options belong to the command.
  ParseResult r = ParseDeviceOptions({"--root", "/tmp/r", "keys", "--key", "F11"});
  ASSERT_TRUE(r.options) << r.error;
  // "keys" is the first word that is neither an option nor an option's value. From there on
  // everything is kept unread, so --key raises no "unknown option" error.
  EXPECT_EQ(r.options->command, (std::vector<std::string>{"keys", "--key", "F11"}));
}

}  // namespace
}  // namespace device
