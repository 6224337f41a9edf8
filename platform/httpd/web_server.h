// The platform web server of the device (HTTPD), on cpp-httplib.
//
// It serves what the registry's Comm\HTTPD values name (web_config.h), read
// again for every request, and hands posts to an extension root to the form
// extension (form_extension.h). Differences from the platform's server, for
// safety: only GET, HEAD and POST (no WebDAV, whatever "WebDAV" says); paths
// never leave their root (web_paths.h); each request has a deadline for its
// request line, headers and body and a byte budget; idle connections are
// closed; a few connections are served at once and a bounded number wait,
// the rest are answered 503. When `requirePassword` is set every request
// needs HTTP Basic with the administration password (admin_password.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace ce::host {

struct WebServerLimits {
  int workers = 8;                                // connections served at once
  int waiting = 64;                               // accepted connections waiting for a worker
  std::chrono::milliseconds requestTime{10'000};  // whole request, first byte to last
  std::chrono::milliseconds idleTime{3'000};      // a kept-alive connection without a request
  std::size_t requestBytes = 64 * 1024;           // request line, headers and body together
  std::size_t bodyBytes = 16 * 1024;              // a body above this is answered 413
  int requestsPerConnection = 100;
};

struct WebServerOptions {
  std::string address = "127.0.0.1";  // host address to bind
  int port = 8080;                    // 0: any free port (tests)
  bool requirePassword = false;
  WebServerLimits limits;
};

class WebServer {
 public:
  // Binds and starts serving; nullptr with a reason in *error.
  static std::unique_ptr<WebServer> Start(const WebServerOptions& options, std::string* error);
  ~WebServer();  // stops
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  void Stop();
  int port() const;

  class Engine;

 private:
  WebServer() = default;
  std::unique_ptr<Engine> engine_;
};

// True for 127.0.0.0/8 and ::1: the device answers without a password there.
bool IsLoopbackAddress(const std::string& address);

}  // namespace ce::host
