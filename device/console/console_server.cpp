/*
 * Runs the console's HTTP server over a DeviceWatch that follows the device. Start brings up the
 * watch, configures httplib, adds the routes and binds on the caller's thread, so a taken address
 * comes back as an error; a listener thread then accepts connections. httplib hands these to
 * ConsoleWorkers, a fixed pool fed from one locked queue. Two atomic counters are shared with the
 * routes. Stop ends the watch, then the server, then the listener, and the destructor runs it too.
 */
#include "device/console/console_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

#include "device/console/console_api.h"

namespace device::console {
namespace {

// The request side may take this long per read; a client that stops
// sending mid-request is dropped after it.
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kWriteTimeoutSeconds = 5;
// An idle kept-alive connection holds a worker this long (and delays the
// shutdown by as much).
constexpr time_t kKeepAliveSeconds = 2;
// Worker threads: every long request (event stream, wait) holds one, so
// there are always some left for the short ones.
constexpr std::size_t kWorkers = kMaxLongRequests + 16;

// httplib's worker pool, with named threads (per-thread CPU in /proc shows
// the console apart from the device).
class ConsoleWorkers final : public httplib::TaskQueue {
 public:
  explicit ConsoleWorkers(std::size_t count) {
    // The threads start in the constructor's body, when the mutex, condition and queue declared
    // after threads_ are already built; Work uses them at once.
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~ConsoleWorkers() override = default;

  void enqueue(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  // Must run before the pool is destroyed, since destroying a thread that is still joinable ends
  // the process. httplib calls it when listening ends.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    pthread_setname_np(pthread_self(), "console-http");
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return shutdown_ || !tasks_.empty(); });
        // Shutdown alone does not end a worker: tasks already queued are still run, and the thread
        // leaves once the queue is empty.
        if (shutdown_ && tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run outside the lock, or one long request would block enqueue and the other workers.
      task();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool shutdown_ = false;
};

std::string ReasonFor(int status, const httplib::Request& request) {
  switch (status) {
    case 400:
      return "malformed request";
    case 404:
      return "no such resource: " + request.path;
    case 405:
      return "method " + request.method + " is not allowed on " + request.path;
    case 413:
      return "the request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes";
    case 414:
      return "the request line is too long";
    default:
      return "HTTP status " + std::to_string(status);
  }
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// watch_ is built from config_, not from the moved-from parameter, so config_ has to stay declared
// before watch_.
ConsoleServer::ConsoleServer(ConsoleConfig config)
    : config_(std::move(config)), watch_(config_.paths, config_.panel, config_.panelKey) {}

std::unique_ptr<ConsoleServer> ConsoleServer::Start(ConsoleConfig config, std::string* error) {
  std::unique_ptr<ConsoleServer> server(new ConsoleServer(std::move(config)));
  if (!server->watch_.Start(error)) return nullptr;
  server->http_ = std::make_unique<httplib::Server>();
  httplib::Server& http = *server->http_;
  http.new_task_queue = [] { return new ConsoleWorkers(kWorkers); };
  http.set_read_timeout(kReadTimeoutSeconds);
  http.set_write_timeout(kWriteTimeoutSeconds);
  http.set_keep_alive_timeout(kKeepAliveSeconds);
  http.set_keep_alive_max_count(1000);
  http.set_payload_max_length(kMaxBodyBytes);
  http.set_tcp_nodelay(true);
  // httplib calls this for error statuses. A body that a route has already written is kept; the
  // others get the JSON form here.
  http.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;
    const nlohmann::json reason = {{"error", ReasonFor(response.status, request)},
                                   {"status", response.status}};
    response.set_content(reason.dump() + "\n", "application/json");
  });
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
        std::string what = "internal error";
        try {
          if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          what = std::string("internal error: ") + e.what();
        } catch (...) {
        }
        response.status = 500;
        response.set_content(nlohmann::json({{"error", what}, {"status", 500}}).dump() + "\n",
                             "application/json");
      });
  server->AddRoutes();
  if (server->config_.address.find(':') != std::string::npos) http.set_address_family(AF_INET6);
  bool bound = false;
  if (server->config_.port == 0) {
    // The port that was picked replaces the 0, so port() and Url() give the real one.
    server->config_.port = http.bind_to_any_port(server->config_.address);
    bound = server->config_.port > 0;
  } else {
    bound = http.bind_to_port(server->config_.address, server->config_.port);
  }
  if (!bound) {
    *error = "console " + server->Url() + " cannot be used: " + std::strerror(errno) +
             " (another device with the same --port-offset? --console ADDR:PORT moves it, --no-console "
             "turns it off)";
    server->watch_.Stop();
    return nullptr;
  }
  // The raw pointer stays valid when the unique_ptr is handed to the caller, and Stop joins this
  // thread before the object goes.
  server->listener_ = std::thread([raw = server.get()] {
    pthread_setname_np(pthread_self(), "console-accept");
    raw->http_->listen_after_bind();
  });
  return server;
}

ConsoleServer::~ConsoleServer() { Stop(); }

void ConsoleServer::Stop() {
  // The watch first: event streams and waits see it stop and end, so the
  // workers that hold them come free for the server's shutdown.
  watch_.Stop();
  if (http_ != nullptr) http_->stop();
  if (listener_.joinable()) listener_.join();
  // Only after the join, because the listener thread works through http_. A later call finds it
  // null and skips the server.
  http_.reset();
}

std::string ConsoleServer::Url() const {
  const std::string& a = config_.address;
  return "http://" + (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" +
         std::to_string(config_.port) + "/";
}

void ConsoleServer::AddRoutes() {
  ConsoleApi::Context context{config_, watch_, streams_, longRequests_};
  AddConsoleRoutes(*http_, context);
}

}  // namespace device::console
