// The panel socket of a running device: a Unix-domain stream socket
// (run/panel.sock of the device root, owner-only) that answers the panel
// protocol (panel_protocol.h), one connection per client, any number of
// requests per connection.
#pragma once

#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mech/mechanism.h"

namespace ce::mech {

class PanelServer {
 public:
  explicit PanelServer(std::string socketPath);
  // The mechanism the requests go to; set before start().
  void setMechanism(Mechanism* mechanism) { mechanism_ = mechanism; }
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  // Claims the socket path and listens. False, with the reason in error(),
  // when the socket cannot be made (path too long, another device listens
  // there, …).
  bool bind();
  // Starts answering (after bind()).
  void start();
  void stop();
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  void acceptLoop();
  void serve(int fd);

  Mechanism* mechanism_ = nullptr;
  std::string path_;
  std::string error_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  struct Connection {
    int fd;
    std::thread thread;
  };
  std::list<Connection> connections_;
  bool stopping_ = false;
};

}  // namespace ce::mech
