// The console: an HTTP server on the host side of ploven-device (no part of
// the device's software) with a page that shows the device as it stands on
// the counter and a versioned REST API under /api/v1/ for CI. It reads the
// device root's files, the screen and the mechanism's panel back door, and
// sends jobs to the raw print port like any host would.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "device/console/device_watch.h"
#include "device/root_layout.h"

namespace httplib {
class Server;
}

namespace device::console {

// The largest job the console takes: the spooler reads no more of a job.
inline constexpr std::size_t kMaxJobBytes = 512 * 1024;
// The largest request body read at all; a larger one is refused without
// being read (its sender may see the connection closed before the answer).
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
// Event streams open at once, and long requests (streams and waits) in all.
inline constexpr int kMaxEventStreams = 8;
inline constexpr int kMaxLongRequests = 16;
// The longest wait a client may ask for.
inline constexpr int kMaxWaitSeconds = 300;

struct ConsoleConfig {
  std::string address = "127.0.0.1";
  int port = 9180;  // 0: any free port (tests)
  RootPaths paths;
  std::string pageFolder;  // index.html, console.js, console.css, openapi.json
  std::string printHost = "127.0.0.1";
  int printPort = 9100;  // the device's raw print port
  PanelLink panel;
  PanelKey panelKey;  // optional
};

class ConsoleServer {
 public:
  // Binds and starts serving; nullptr with a reason when the address cannot
  // be had.
  static std::unique_ptr<ConsoleServer> Start(ConsoleConfig config, std::string* error);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  void Stop();
  // "http://127.0.0.1:9180/"
  std::string Url() const;
  int port() const { return config_.port; }

 private:
  explicit ConsoleServer(ConsoleConfig config);
  void AddRoutes();

  ConsoleConfig config_;
  DeviceWatch watch_;
  std::unique_ptr<httplib::Server> http_;
  std::thread listener_;
  std::atomic<int> streams_ = 0;
  std::atomic<int> longRequests_ = 0;
};

// Whether `address` is a loopback address (127.0.0.0/8, ::1).
bool IsLoopbackAddress(const std::string& address);

}  // namespace device::console
