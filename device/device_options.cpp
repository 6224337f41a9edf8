/*
 * Turns the command line into a DeviceOptions value, or into an error text or a help request.
 * ParseDeviceOptions reads leading options one by one, checks each value with the small parsers
 * above it, and leaves the remaining words as the command. Only after that does it require a root
 * and make it absolute. The console port may stay 0 in the result, and ConsolePortOf works out the
 * real one.
 */
#include "device/device_options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace device {
namespace {

// Accepts a decimal number only if it fills the whole text: "80x" stops at the x and fails. The
// empty check is needed because strtol would yield 0 with end already at the terminator. On
// failure *value is left untouched.
bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // strtod also reads "nan" and "inf" without an error. A NaN would slip through the range check
  // of --speed, since both comparisons with it are false.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Numeric addresses only; a host name such as "localhost" fails, and nothing is looked up. The 16
// bytes hold the larger, IPv6 form.
bool IsAddressLiteral(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Leaves options unset, which is how a caller tells failure from success.
ParseResult Fail(std::string error) {
  ParseResult result;
  result.error = std::move(error);
  return result;
}

}  // namespace

std::string Usage() {
  return "usage: ploven-device --root DIR [options]              boot a device on DIR\n"
         "       ploven-device --root DIR COMMAND [ARGS...]      drive the device running on DIR\n"
         "\n"
         "options:\n"
         "  --root DIR         device root (created from the template on first boot)\n"
         "  --listen ADDR      host address the device binds (default 127.0.0.1)\n"
         "  --port-offset N    added to every port the device uses (default 0; web 8080 + N)\n"
         "  --serial PATH      use this tty as COM1 instead of a new pty\n"
         "  --speed X          simulated hardware time factor (default 1)\n"
         "  --verbose          debug output also on the terminal\n"
         "  --console ADDR:PORT  the console's address (default 127.0.0.1:9180 + N, loopback\n"
         "                     even when --listen is another address)\n"
         "  --no-console       no console\n"
         "\n"
         "commands on a running device:\n"
         "  post WINDOW MSG [WPARAM [LPARAM]]   post a window message (MSG: number or WM_ name)\n"
         "  keys [--front] TEXT | --key NAME    type keys into the spooler's window (--front: into the\n"
         "                                      foreground window, e.g. a message box)\n"
         "  insert FILE [NAME]                  insert an update medium holding FILE as \\Hard Disk\\NAME\n"
         "                                      (NAME defaults to KSpooler.exe)\n"
         "  eject                               remove the update medium\n"
         "  panel ARGS...                       front panel and mechanism (button, lid, paper, ...)\n"
         "  screen OUT.png                      save what the device's screen shows as a PNG\n"
         "  status                              show whether a device runs on the root and its processes\n"
         "  web-password [NEW]                  set the web administration password (user admin); without\n"
         "                                      NEW a new one is made and printed\n";
}

// An explicit port wins and is not shifted by the offset. Otherwise offset 10 gives 9190, while
// offsets above 56355 would pass 65535 and give 0, meaning no usable port.
int ConsolePortOf(const DeviceOptions& options) {
  if (options.consolePort != 0) return options.consolePort;
  const int port = kConsoleBasePort + options.portOffset;
  return port <= 65535 ? port : 0;
}

ParseResult ParseDeviceOptions(const std::vector<std::string>& args) {
  DeviceOptions options;
  size_t i = 0;
  // Takes the next word whatever it looks like, so "--port-offset -1" reaches the range check.
  // Advancing i here keeps the loop from reading the value as an option.
  auto value = [&](const std::string& /*option*/, std::string* out) -> bool {
    if (i + 1 >= args.size()) return false;
    *out = args[++i];
    return true;
  };
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Words from here on belong to the command, so its own switches, as in "keys --front", are not
    // parsed as device options.
    if (arg.empty() || arg[0] != '-') break;  // the command starts here
    std::string text;
    if (arg == "--help" || arg == "-h") {
      // Returns at once, so help works without --root.
      ParseResult result;
      result.helpRequested = true;
      return result;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--root") {
      if (!value(arg, &text) || text.empty()) return Fail("--root needs a folder");
      options.root = text;
    } else if (arg == "--listen") {
      if (!value(arg, &text)) return Fail("--listen needs an address");
      if (!IsAddressLiteral(text)) return Fail("--listen: '" + text + "' is no IPv4 or IPv6 address");
      options.listen = text;
      options.listenGiven = true;
    } else if (arg == "--port-offset") {
      if (!value(arg, &text)) return Fail("--port-offset needs a number");
      int offset = 0;
      // The upper limit is 65535 - 9100 = 56435, which keeps the largest base port valid after the
      // shift.
      if (!ParseInt(text, &offset) || offset < 0 || offset > kLargestPortOffset)
        return Fail("--port-offset: '" + text + "' is no number from 0 to " +
                    std::to_string(kLargestPortOffset));
      options.portOffset = offset;
    } else if (arg == "--serial") {
      if (!value(arg, &text) || text.empty()) return Fail("--serial needs a tty path");
      options.serial = text;
    } else if (arg == "--speed") {
      if (!value(arg, &text)) return Fail("--speed needs a factor");
      double speed = 0;
      if (!ParseDouble(text, &speed) || speed <= 0 || speed > 1000)
        return Fail("--speed: '" + text + "' is no factor above 0 and at most 1000");
      options.speed = speed;
    } else if (arg == "--no-console") {
      options.console = false;
    } else if (arg == "--console") {
      if (!value(arg, &text)) return Fail("--console needs ADDR:PORT");
      // The last colon separates the port, because an IPv6 address has colons itself: "[::1]:9180"
      // splits into "[::1]" and "9180", and the brackets are then removed for inet_pton.
      const std::size_t colon = text.rfind(':');
      std::string address = colon == std::string::npos ? "" : text.substr(0, colon);
      if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
      int port = 0;
      if (colon == std::string::npos || !IsAddressLiteral(address) ||
          !ParseInt(text.substr(colon + 1), &port) || port < 1 || port > 65535)
        return Fail("--console: '" + text + "' is no ADDR:PORT (e.g. 127.0.0.1:9180 or [::1]:9180)");
      // Undoes an earlier --no-console; of the two options the later one decides.
      options.console = true;
      options.consoleAddress = address;
      options.consolePort = port;
    } else {
      return Fail("unknown option '" + arg + "'");
    }
  }
  // When the options used up all words, i equals args.size() and the command stays empty, which
  // means boot.
  options.command.assign(args.begin() + static_cast<long>(i), args.end());
  if (options.root.empty()) return Fail("--root DIR is required");
  std::error_code ec;
  std::filesystem::path root = std::filesystem::absolute(options.root, ec);
  if (ec) return Fail("--root: " + ec.message());
  // Normalizing works on the text alone and resolves no symbolic links: "/srv/a/../dev/" becomes
  // "/srv/dev/", and the loop then drops the trailing slash.
  options.root = root.lexically_normal().string();
  while (options.root.size() > 1 && options.root.back() == '/') options.root.pop_back();
  // Checked after normalizing, so that spellings such as "/tmp/.." are refused too.
  if (options.root == "/") return Fail("--root: the host's root folder cannot be a device root");
  ParseResult result;
  result.options = std::move(options);
  return result;
}

}  // namespace device
