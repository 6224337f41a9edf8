#include "platform/mech/panel_command.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/kernel/device_root.h"

namespace ce::host {

std::string PanelSocketPath() { return RunFolder() + "/panel.sock"; }

std::string PanelRequest(const std::string& socketPath, const std::string& request) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return "";
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  std::string reply;
  std::string line = request + "\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
    char chunk[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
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
    reply.clear();
  }
  close(fd);
  return reply;
}

int RunPanelCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr,
                 "usage: panel state | lid open|closed | paper-out on|off | near-end on|off |\n"
                 "       button press|release | e1 on|off | e5 on|off | analog 1|2 <0..1023> |\n"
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
  std::printf("%s\n", reply.c_str());
  return reply.rfind("{\"ok\":true", 0) == 0 ? 0 : 1;
}

}  // namespace ce::host
