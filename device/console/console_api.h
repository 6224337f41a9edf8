// The console's routes: the page, the REST API under /api/v1/ and the
// event stream. Every error is a 4xx or 5xx answer with a JSON body
// {"error": reason, "status": code}.
#pragma once

#include <atomic>

#include "device/console/console_server.h"

namespace httplib {
class Server;
}

namespace device::console {

namespace ConsoleApi {
struct Context {
  const ConsoleConfig& config;
  DeviceWatch& watch;
  std::atomic<int>& streams;
  std::atomic<int>& longRequests;
};
}  // namespace ConsoleApi

void AddConsoleRoutes(httplib::Server& http, ConsoleApi::Context context);

// Base64 of the bytes (for images carried in JSON).
std::string Base64(std::string_view bytes);

}  // namespace device::console
