// plovenctl: a host client for every protocol of the PLOVEN-600: the raw
// print port, the serial line, the service port, the UDP service, and the
// peer and relay ends of serial forwarding.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/text_codec.h"
#include "tools/plovenctl/commands.h"
#include "tools/plovenctl/device_link.h"
#include "tools/plovenctl/frames.h"
#include "tools/plovenctl/print_job.h"

namespace plovenctl {

// Returns the exit code as well as printing, so a command can end with `return Fail(...)`. The
// text goes to standard error and leaves redirected output alone.
int Fail(const std::string& message) {
  std::cerr << "plovenctl: " << message << "\n";
  return kExitFailed;
}

namespace {

const char kUsage[] =
    "usage: plovenctl [options] COMMAND\n"
    "\n"
    "commands:\n"
    "  print FILE|-         send a print job (a file, or - for standard input)\n"
    "  name                 show the device's name\n"
    "  set-name NAME        change the device's name (at most 63 bytes in code page 1251)\n"
    "  settings get         show the device's settings file (CFG.ini)\n"
    "  settings put FILE    install a settings file on the device\n"
    "  serial send FILE|-   send a job or control frame into COM1 (--serial) and show the answer\n"
    "  peers list           show the device's peer list (service port 3851)\n"
    "  peers add [ADDR...]  add addresses to it (none: this host)\n"
    "  peers remove [ADDR...]  remove addresses (none: this host)\n"
    "  peers clear          empty it\n"
    "  log                  show the device's event log (service port 3851)\n"
    "  discover [ADDR|A-B...]  name query on udp 3835; every device that answers\n"
    "                       (default 127.0.0.1-127.0.0.16)\n"
    "  listen-peer          register --bind as a peer; print and answer each delivered block\n"
    "  listen-relay         claim the relay for --bind; print each relayed block\n"
    "\n"
    "options:\n"
    "  --host ADDR          the device's address (default 127.0.0.1)\n"
    "  --port N             its raw print port (default 9100)\n"
    "  --port-offset N      added to every port, as given to ploven-device (default 0)\n"
    "  --timeout SECONDS    how long to wait to connect and for each answer (default 10;\n"
    "                       discover waits 2 s unless given)\n"
    "  --serial PATH        the device's serial line (its COM1 tty, or ROOT/run/serial)\n"
    "  --baud N             speed of the serial line (default 115200)\n"
    "  --bind ADDR          this host's address for listen-peer and listen-relay (default 127.0.0.1)\n"
    "  --count N            listen-*: end after N blocks (default: until Ctrl-C)\n"
    "  --encoding ENC       print: convert the UTF-8 text file to cp1251 (the device's code page) or\n"
    "                       cp866 (for jobs that select DOS Cyrillic), or check it is utf-8\n"
    "  --raw                print: send a file whose first bytes make it a control frame\n"
    "\n"
    "exit codes: 0 done (print: the device stored the job), 1 the device did not answer or refused\n"
    "(print: not delivered or not stored), 2 bad arguments, 3 print: delivered but not confirmed\n"
    "(the job may still print)\n";

// The counterpart of Fail for bad arguments: it adds the whole usage text and gives the exit code
// that scripts can tell from a device failure.
int Usage(const std::string& message) {
  std::cerr << "plovenctl: " << message << "\n\n" << kUsage;
  return kExitUsage;
}

// Leaves *value untouched unless the whole text is a number from low to high, both included.
bool ParseNumber(const std::string& text, int low, int high, int* value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // For an empty text strtol stops at once on the closing NUL and gives 0, which would pass for a
  // number, hence the separate test. "12x" fails because the parse stops at the x, and a number
  // too large for long is clamped by strtol and then falls to the range check.
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

// Sends one transfer and collects the answer until `complete` holds or the
// device closes.
template <typename Complete>
bool Exchange(const Endpoint& endpoint, const std::string& frame, std::string* answer, std::string* error,
              Complete complete) {
  // Each transfer has a connection of its own, so frames of two commands never share one.
  DeviceLink link;
  if (!link.Connect(endpoint) || !link.Send(frame)) {
    *error = link.error();
    return false;
  }
  // Has to come after the whole frame and before the wait: the end of sending is what tells the
  // device that the transfer is complete.
  link.FinishSending();
  // Also succeeds when the device closes before `complete` holds. True therefore doesn't promise a
  // whole answer, and callers parse the answer again before they use it.
  if (!link.Receive(answer, complete)) {
    *error = link.error();
    return false;
  }
  return true;
}

int ShowName(const Endpoint& endpoint) {
  std::string answer, error;
  const auto whole = [](const std::string& a) { return NameInAnswer(a, '\x11').has_value(); };
  if (!Exchange(endpoint, NameQueryFrame(), &answer, &error, whole)) return Fail(error);
  const auto name = NameInAnswer(answer, '\x11');
  // Reached when the device closed the connection without a whole answer; a timeout has already
  // ended in the Fail above.
  if (!name) return Fail("the device at " + Describe(endpoint) + " gave no name answer");
  std::cout << ce::text::Utf8FromCp1251(*name) << "\n";
  return kExitDone;
}

int SetName(const Endpoint& endpoint, const std::string& utf8Name) {
  // Converted before the checks because the limit counts bytes as the device stores them: "Привет"
  // is 6 bytes in code page 1251 but 12 in UTF-8.
  const std::string name = ce::text::Cp1251FromUtf8(utf8Name);
  if (name.empty()) return Usage("the name is empty");
  if (name.size() > kNameLimit) return Usage("the name is longer than 63 bytes in code page 1251");
  // The frame ends the name with a NUL, so one inside it would cut the name short on the device.
  if (name.find('\0') != std::string::npos) return Usage("the name holds a NUL byte");
  std::string answer, error;
  const auto whole = [](const std::string& a) { return NameInAnswer(a, '\x0F').has_value(); };
  if (!Exchange(endpoint, NameChangeFrame(name), &answer, &error, whole)) return Fail(error);
  const auto taken = NameInAnswer(answer, '\x0F');
  if (!taken) return Fail("the device at " + Describe(endpoint) + " did not confirm the name");
  // Shows the name out of the device's answer, not the argument, so the user sees what the device
  // reports.
  std::cout << ce::text::Utf8FromCp1251(*taken) << "\n";
  return kExitDone;
}

int GetSettings(const Endpoint& endpoint) {
  std::string answer, error;
  const auto whole = [](const std::string& a) { return SettingsInReply(a).has_value(); };
  if (!Exchange(endpoint, SettingsQueryFrame(), &answer, &error, whole)) return Fail(error);
  const auto settings = SettingsInReply(answer);
  if (!settings) return Fail("the device at " + Describe(endpoint) + " gave no settings reply");
  // Written byte for byte, without conversion or an added newline, so redirected output holds
  // exactly the settings text of the reply.
  std::cout << *settings;
  return kExitDone;
}

int PutSettings(const Endpoint& endpoint, const std::string& path) {
  std::string settings, error;
  if (!ReadInput(path, &settings, &error)) return Fail(error);
  std::string answer;
  // "OK" and its 00 are three bytes. Waiting for the size rather than for IsOk lets a different
  // three-byte answer end the wait at once instead of running into the timeout.
  const auto whole = [](const std::string& a) { return a.size() >= 3; };
  if (!Exchange(endpoint, SettingsInstallFrame(settings), &answer, &error, whole)) return Fail(error);
  if (!IsOk(answer)) return Fail("the device at " + Describe(endpoint) + " did not take the settings");
  std::cout << "settings sent; the device installs them if they differ from its own\n";
  return kExitDone;
}

// Reads the arguments in one pass, then picks the command. Known options are accepted before,
// between and after the command's words; everything else is collected in `words`, with the command
// itself first.
int Run(int argc, char** argv) {
  Endpoint endpoint;
  Options options;
  PrintOptions printOptions;
  int port = 9100, offset = 0;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the option and moves `i` past it, so the loop doesn't see the value
    // again. Gives nullptr when the option is the last argument.
    const auto value = [&](const char* option) -> const char* {
      if (i + 1 >= argc) return nullptr;
      static_cast<void>(option);
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return kExitDone;
    } else if (arg == "--host") {
      const char* v = value("--host");
      if (v == nullptr) return Usage("--host needs an address");
      endpoint.host = v;
    } else if (arg == "--raw") {
      printOptions.raw = true;
    } else if (arg == "--encoding") {
      const char* v = value("--encoding");
      if (v == nullptr || !ParseEncoding(v, &printOptions.encoding))
        return Usage("--encoding needs utf-8, cp1251 or cp866");
    } else if (arg == "--serial" || arg == "--bind") {
      const char* v = value(arg.c_str());
      if (v == nullptr) return Usage(arg + " needs a value");
      (arg == "--serial" ? options.serial : options.bind) = v;
    } else if (arg == "--port" || arg == "--port-offset" || arg == "--timeout" || arg == "--baud" ||
               arg == "--count") {
      const char* v = value(arg.c_str());
      // One branch serves all the numeric options: `target` picks where the number goes, `low` and
      // `high` its range. --timeout is what remains after the other four.
      int* target = arg == "--port"          ? &port
                    : arg == "--port-offset" ? &offset
                    : arg == "--baud"        ? &options.baud
                    : arg == "--count"       ? &options.count
                                             : &endpoint.timeoutSeconds;
      // A port and a timeout of 0 make no sense, while 0 is the default for --port-offset and
      // means "no limit" for --count.
      const int low = arg == "--timeout" ? 1 : arg == "--port" ? 1 : 0;
      const int high = arg == "--timeout" ? 3600 : arg == "--baud" ? 4000000 : 65535;
      if (v == nullptr || !ParseNumber(v, low, high, target)) return Usage(arg + " needs a number");
      // The value alone can't show whether the user chose it, and discover has a shorter wait of
      // its own when the option is absent.
      if (arg == "--timeout") options.timeoutGiven = true;
    } else if (arg.size() > 1 && arg[0] == '-' && words.empty()) {
      return Usage("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  // Added up only after the loop because the two options may come in either order. Each may be as
  // large as 65535, so the sum needs a check of its own.
  endpoint.port = port + offset;
  if (endpoint.port > 65535) return Usage("--port plus --port-offset is beyond 65535");
  if (words.empty()) return Usage("no command given");

  // The raw-port commands take `endpoint`, the others `options`; both must carry the same host and
  // timeout.
  options.host = endpoint.host;
  options.portOffset = offset;
  options.timeoutSeconds = endpoint.timeoutSeconds;
  const std::string& command = words[0];
  // Most commands match only with their exact number of words, so `name X` falls through to the
  // usage error at the end. `peers` and `discover` take lists of varying length and check their
  // words themselves.
  if (command == "serial" && words.size() == 3 && words[1] == "send") return SerialSend(options, words[2]);
  if (command == "peers") return Peers(options, words);
  if (command == "log" && words.size() == 1) return ShowLog(options);
  if (command == "discover") return Discover(options, words);
  if (command == "listen-peer" && words.size() == 1) return ListenPeer(options);
  if (command == "listen-relay" && words.size() == 1) return ListenRelay(options);
  if (command == "print" && words.size() == 2) return PrintJob(endpoint, words[1], printOptions);
  if (command == "name" && words.size() == 1) return ShowName(endpoint);
  if (command == "set-name" && words.size() == 2) return SetName(endpoint, words[1]);
  if (command == "settings" && words.size() == 2 && words[1] == "get") return GetSettings(endpoint);
  if (command == "settings" && words.size() == 3 && words[1] == "put") return PutSettings(endpoint, words[2]);
  return Usage("unknown or incomplete command: " + command);
}

}  // namespace
}  // namespace plovenctl

int main(int argc, char** argv) { return plovenctl::Run(argc, argv); }
