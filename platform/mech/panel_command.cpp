/*
 * Sends panel requests from the command line to the running device and turns the answer into an
 * exit code. RunPanelCommand joins the words into one request line, PanelRequest carries it over a
 * new Unix-domain socket connection, and the reply is printed, indented by Pretty at a terminal.
 * An empty reply string means that no full answer came; otherwise the {"ok":true prefix decides
 * between success and refusal. HoldButton is the path that needs several requests, one to press
 * and one or two to release.
 */
#include "platform/mech/panel_command.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/kernel/device_root.h"

namespace ce::host {

namespace {

// Indents a JSON line for a person at a terminal; scripts get the line.
std::string Pretty(const std::string& json) {
  // Expects the compact JSON that the device sends, since blanks outside strings would be kept.
  // For example {"a":[]} becomes "{", then "a": [] indented by two blanks, then "}" on its own
  // line.
  std::string out;
  int depth = 0;
  bool inString = false;
  auto newline = [&] { out += "\n" + std::string(std::size_t(2 * depth), ' '); };
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      out.push_back(c);
      // An escape is copied together with the character after it, so \" inside a string does not
      // end the string.
      if (c == '\\' && i + 1 < json.size())
        out.push_back(json[++i]);
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
          out.push_back(json[++i]);
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string PanelSocketPath() { return RunFolder() + "/panel.sock"; }

std::string PanelRequest(const std::string& socketPath, const std::string& request) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its ending zero byte, which the copy below includes.
  if (socketPath.size() >= sizeof address.sun_path) return "";
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  std::string reply;
  std::string line = request + "\n";
  // MSG_NOSIGNAL makes a device that hangs up show as a failed send instead of ending this process
  // with SIGPIPE.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
    char chunk[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The wait starts anew for each chunk, so the limit is on silence, not on the whole reply.
      if (poll(&p, 1, 10000) <= 0) break;  // a device that does not answer in 10 s
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      reply.append(chunk, std::size_t(n));
      if (std::size_t end = reply.find('\n'); end != std::string::npos) {
        reply.resize(end);
        close(fd);
        return reply;
      }
    }
    // Reached after a timeout, an error or an early close. A reply without its line end is
    // dropped, so that a part is not taken for an answer.
    reply.clear();
  }
  close(fd);
  return reply;
}

// "button hold SECONDS": the button pressed, held for SECONDS of host time
// (0.05 to 600) and released; the reply is the release's.
int HoldButton(const std::string& path, const std::string& seconds) {
  char* end = nullptr;
  const double hold = std::strtod(seconds.c_str(), &end);
  // The range is tested in negated form so that "nan", which strtod accepts, fails too; *end
  // catches trailing text such as "2s".
  if (seconds.empty() || *end != '\0' || !(hold >= 0.05 && hold <= 600)) {
    std::fprintf(stderr, "panel: button hold takes seconds from 0.05 to 600, not '%s'\n", seconds.c_str());
    return 2;
  }
  if (PanelRequest(path, "button press").rfind("{\"ok\":true", 0) != 0) {
    std::fprintf(stderr, "panel: no device answers at %s (is it running with this --root?)\n", path.c_str());
    return 2;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(hold));
  // Released even when the wait was cut short; a release that fails is
  // retried once, so that the button is never left held.
  std::string reply = PanelRequest(path, "button release");
  if (reply.empty()) reply = PanelRequest(path, "button release");
  if (reply.empty()) {
    std::fprintf(stderr, "panel: the device did not answer the release at %s\n", path.c_str());
    return 2;
  }
  std::printf("%s\n", reply.c_str());
  return reply.rfind("{\"ok\":true", 0) == 0 ? 0 : 1;
}

int RunPanelCommand(const std::vector<std::string>& args) {
  // The hold is timed here, because the device itself takes only press and release. "button hold"
  // without SECONDS goes to the device as it stands and is refused there.
  if (args.size() == 3 && args[0] == "button" && args[1] == "hold")
    return HoldButton(PanelSocketPath(), args[2]);
  if (args.empty()) {
    std::fprintf(stderr,
                 "usage: panel state | lid open|closed | paper-out on|off | near-end on|off |\n"
                 "       button press|release|hold SECONDS | e1 on|off | e5 on|off | analog 1|2 <0..1023> |\n"
                 "       jam on|off | paper | steps [all|clear] | help\n");
    return 2;
  }
  std::string request;
  for (const auto& a : args) request += (request.empty() ? "" : " ") + a;
  std::string path = PanelSocketPath();
  std::string reply = PanelRequest(path, request);
  if (reply.empty()) {
    std::fprintf(stderr, "panel: no device answers at %s (is it running with this --root?)\n", path.c_str());
    return 2;
  }
  std::printf("%s\n", isatty(STDOUT_FILENO) ? Pretty(reply).c_str() : reply.c_str());
  return reply.rfind("{\"ok\":true", 0) == 0 ? 0 : 1;
}

}  // namespace ce::host
