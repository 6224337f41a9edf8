#include "platform/httpd/web_server.h"
#include "platform/base/html_text.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/base/text_codec.h"
#include "platform/httpd/admin_password.h"
#include "platform/httpd/form_extension.h"
#include "platform/httpd/web_config.h"
#include "platform/httpd/web_paths.h"

namespace ce::host {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;
constexpr int kPollSliceMs = 100;
// As many queued connections as the host allows (the kernel caps it at net.core.somaxconn).
constexpr int kListenBacklog = SOMAXCONN;

// Set on the accepting thread while it turns a connection away.
thread_local bool turningAway = false;
// Set on a worker when its last answer was an error: what the client sent
// after it (a body not read, a broken request) is no next request.
thread_local bool closeAfterAnswer = false;

// The workers of the server: a fixed number of threads and a bounded queue.
// A connection that finds the queue full is run at once on the accepting
// thread with `turningAway` set, which answers 503 and closes it.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(int workers, int waiting) : waiting_(static_cast<std::size_t>(waiting)) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (jobs_.size() < waiting_) {
        jobs_.push_back(std::move(fn));
        wake_.notify_one();
        return;
      }
    }
    turningAway = true;
    fn();
    turningAway = false;
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  bool HasWaiting() {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }

  const std::size_t waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// A connection's stream with a deadline and a byte budget per request, so
// that a slow or endless sender cannot hold a worker.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  void StartRequest(Clock::time_point deadline, std::size_t budget) {
    deadline_ = deadline;
    budget_ = budget;
  }
  bool HasBuffered() const { return offset_ < length_; }

  bool is_readable() const override { return HasBuffered() || Wait(POLLIN); }
  bool is_writable() const override { return Wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ >= length_) {
      if (budget_ == 0 || !Wait(POLLIN)) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buffer_, std::min(sizeof buffer_, budget_), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      budget_ -= static_cast<std::size_t>(n);
      offset_ = 0;
      length_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, length_ - offset_);
    std::memcpy(ptr, buffer_ + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      if (!Wait(POLLOUT)) return done > 0 ? static_cast<ssize_t>(done) : -1;
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // Waits for `events` until the request's deadline or the server stops.
  bool Wait(short events) const {
    for (;;) {
      if (stopping_) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, events, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
  }

  void Address(bool local, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = local ? ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
      inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
      port = ntohs(in->sin6_port);
    }
    ip = text;
  }

  const int fd_;
  const std::atomic<bool>& stopping_;
  Clock::time_point deadline_ = Clock::now();
  std::size_t budget_ = 0;
  char buffer_[4096];
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
};

std::string UrlEscaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A short page of the server's own, in UTF-8.
std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + ce::text::HtmlEscaped(title) +
         "</title><style>body{font-family:sans-serif;margin:2em}</style></head><body><h1>" +
         ce::text::HtmlEscaped(title) + "</h1>\n" + body + "\n</body></html>\n";
}

void Answer(httplib::Response& res, int status, const std::string& title, const std::string& text) {
  res.status = status;
  res.set_content(Page(title, "<p>" + ce::text::HtmlEscaped(text) + "</p>"), "text/html; charset=utf-8");
}

const char* ContentTypeOf(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  struct Type {
    const char* ext;
    const char* type;
  };
  static const Type kTypes[] = {
      {"htm", "text/html"}, {"html", "text/html"},   {"css", "text/css"},       {"txt", "text/plain"},
      {"bmp", "image/bmp"}, {"png", "image/png"},    {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"ico", "image/x-icon"}, {"js", "text/javascript"},
  };
  for (const Type& t : kTypes)
    if (strcasecmp(ext.c_str(), t.ext) == 0) return t.type;
  return "application/octet-stream";
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::size_t>(size) > kMaxFileBytes) return false;
  content->resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(content->data(), size);
  return static_cast<bool>(in) || size == 0;
}

// The names in a host folder, sorted, with '/' after folders.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !IsSafeSegment(name)) continue;
    names.push_back(entry->d_type == DT_DIR ? name + "/" : name);
    if (names.size() >= 1024) break;
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The folder's default document, matched without case.
std::string DefaultDocument(const WebConfig& config, const std::string& folder) {
  const std::vector<std::string> entries = FolderEntries(folder);
  for (const std::u16string& wanted : DefaultDocumentNames(config)) {
    const std::string name = text::Utf8FromWide(wanted);
    for (const std::string& entry : entries)
      if (strcasecmp(entry.c_str(), name.c_str()) == 0) return folder + "/" + entry;
  }
  return {};
}

void ServeFile(const std::string& hostPath, httplib::Response& res) {
  std::string content;
  if (!ReadWholeFile(hostPath, &content)) {
    Answer(res, 404, "Not found", "The file cannot be read.");
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_content(std::move(content), ContentTypeOf(hostPath));
}

void ServeFolder(const WebConfig& config, const Resolved& resolved, const httplib::Request& req,
                 httplib::Response& res) {
  const std::string page = DefaultDocument(config, resolved.hostPath);
  if (!page.empty() || resolved.root->dirBrowse) {
    if (req.path.empty() || req.path.back() != '/') {
      res.status = 301;
      res.set_header("Location", UrlEscaped(req.path + "/"));
      return;
    }
  }
  if (!page.empty()) {
    ServeFile(page, res);
    return;
  }
  if (!resolved.root->dirBrowse) {
    Answer(res, 403, "Forbidden", "This folder has no page and may not be listed.");
    return;
  }
  std::string list = "<ul>\n";
  if (req.path != "/") list += "<li><a href=\"../\">../</a></li>\n";
  for (const std::string& name : FolderEntries(resolved.hostPath))
    list += "<li><a href=\"" + ce::text::HtmlEscaped(UrlEscaped(name)) + "\">" + ce::text::HtmlEscaped(name) +
            "</a></li>\n";
  list += "</ul>";
  res.status = 200;
  res.set_content(Page("Index of " + req.path, list), "text/html; charset=utf-8");
}

// Where the answer to a posted form links back to: the page that posted it
// when the browser said so and it is a plain path, else the root.
std::string BackLink(const httplib::Request& req) {
  std::string referer = req.get_header_value("Referer");
  const std::size_t scheme = referer.find("://");
  if (scheme != std::string::npos) {
    const std::size_t path = referer.find('/', scheme + 3);
    referer = path == std::string::npos ? "/" : referer.substr(path);
  }
  if (referer.empty() || referer[0] != '/' || referer.size() > 256) return "/";
  for (unsigned char c : referer)
    if (c < 0x21 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\') return "/";
  return referer;
}

void RunExtension(const Resolved& resolved, const httplib::Request& req, httplib::Response& res) {
  if (strcasecmp(text::Utf8FromWide(resolved.extension).c_str(), "skeleton1.dll") != 0) {
    Answer(res, 501, "Not implemented", "This extension is not part of the device.");
    return;
  }
  if (req.method != "POST") {
    res.set_header("Allow", "POST");
    Answer(res, 405, "Forms only", "The device's forms are posted to this address.");
    return;
  }
  FormFields fields;
  for (const auto& [name, value] : req.params) fields.emplace_back(name, value);
  const FormLine form = FormLineOf(fields);
  const std::string back = ce::text::HtmlEscaped(BackLink(req));
  if (!form.ok) {
    res.status = 400;
    res.set_content(
        Page("Not saved / Не сохранено", "<p>" + ce::text::HtmlEscaped(form.error) + "</p><p><a href=\"" +
                                             back + "\">Back / Назад</a></p>"),
        "text/html; charset=utf-8");
    return;
  }
  std::string error;
  if (!DeliverForm(form, &error)) {
    res.status = 503;
    res.set_content(Page("Not saved / Не сохранено",
                         "<p>The printer did not take the settings: " + ce::text::HtmlEscaped(error) +
                             "</p><p><a href=\"" + back + "\">Back / Назад</a></p>"),
                    "text/html; charset=utf-8");
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
      "content=\"2;url=" +
          back +
          "\"><title>Saved / Сохранено</title><style>body{font-family:sans-serif;margin:2em}"
          "</style></head><body><h1>Saved / Сохранено</h1><p>The printer applies the new "
          "settings. / Принтер применяет новые настройки.</p><p><a href=\"" +
          back + "\">Back / Назад</a></p></body></html>\n",
      "text/html; charset=utf-8");
}

}  // namespace

class WebServer::Engine : public httplib::Server {
 public:
  explicit Engine(const WebServerOptions& options) : options_(options) {
    new_task_queue = [this] {
      pool_ = new BoundedPool(options_.limits.workers, options_.limits.waiting);
      return pool_;
    };
    set_payload_max_length(options_.limits.bodyBytes);
    // The programs the device starts later must not inherit the listening
    // socket (they would keep the port after the server stops).
    set_socket_options([](socket_t sock) {
      int one = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    });
    set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return Screen(req, res); });
    set_keep_alive_max_count(static_cast<std::size_t>(options_.limits.requestsPerConnection));
    set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(options_.limits.idleTime).count()));
    set_logger([](const httplib::Request&, const httplib::Response& res) {
      if (res.status >= 400) closeAfterAnswer = true;
    });
    Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
  }

  bool Run(std::string* error) {
    if (!bind_to_port(options_.address, options_.port)) {
      if (error) *error = "cannot bind " + options_.address + ":" + std::to_string(options_.port);
      return false;
    }
    // The library listens with a backlog of 5; a page with its parts opened
    // by a few browsers at once would see refused connections and retries.
    ::listen(svr_sock_, kListenBacklog);
    // The port actually bound (a test asks for any free port).
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(svr_sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    listener_ = std::thread([this] { listen_after_bind(); });
    return true;
  }

  void Halt() {
    stopping_ = true;
    // stop() acts only once the listener runs.
    for (int i = 0; i < 2000 && listener_.joinable() && !is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop();
    if (listener_.joinable()) listener_.join();
  }

  int port() const { return port_; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (turningAway) {
      static const char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nConnection: "
          "close\r\n\r\n";
      (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      // The accepting thread does not wait for the client to close.
      ::shutdown(sock, SHUT_WR);
      ::close(sock);
      return true;
    }
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    Converse(sock);
    CloseConnection(sock);
    return true;
  }

  // Ends a connection so that no socket of it outlives the server: our end
  // is shut down and the client is given a moment to close its end; a
  // client that does not is reset. (A half-closed connection left to the
  // kernel would keep the port from being bound again for a minute after
  // the device stops.)
  void CloseConnection(int sock) {
    ::shutdown(sock, SHUT_WR);
    bool clientClosed = false;
    const auto until = Clock::now() + std::chrono::seconds(1);
    std::size_t drained = 0;
    while (!stopping_ && Clock::now() < until && drained < 64 * 1024) {
      pollfd p{sock, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPollSliceMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
      if (n <= 0) {
        clientClosed = true;
        break;
      }
      drained += static_cast<std::size_t>(n);
    }
    if (!clientClosed) {
      linger reset{1, 0};
      ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(sock);
  }

  // Requests on one connection until it closes, idles too long, has had its
  // share, or the server stops.
  void Converse(int sock) {
    DeadlineStream stream(sock, stopping_);
    const WebServerLimits& limits = options_.limits;
    for (int count = limits.requestsPerConnection; count > 0 && !stopping_; --count) {
      const bool first = count == limits.requestsPerConnection;
      if (!stream.HasBuffered() && !IdleUntilReadable(sock, first)) return;
      stream.StartRequest(Clock::now() + limits.requestTime, limits.requestBytes);
      bool closed = false;
      closeAfterAnswer = false;
      if (!process_request(stream, count == 1, closed, nullptr) || closed || closeAfterAnswer) return;
    }
  }

  // Waits for the next request: the first one of a connection as long as a
  // request may take, a later one as long as a connection may idle.
  bool IdleUntilReadable(int sock, bool first) {
    const auto until = Clock::now() + (first ? options_.limits.requestTime : options_.limits.idleTime);
    while (!stopping_ && Clock::now() < until) {
      pollfd p{sock, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPollSliceMs);
      if (ready > 0) return (p.revents & POLLIN) != 0;
      if (ready < 0 && errno != EINTR) return false;
      // Others wait for a worker: a kept-alive connection gives its worker up.
      if (!first && pool_ != nullptr && pool_->HasWaiting()) return false;
    }
    return false;
  }

  HandlerResponse Screen(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      res.set_header("Allow", "GET, HEAD, POST");
      Answer(res, 405, "Method not allowed", "The device's web server answers GET, HEAD and POST only.");
      return HandlerResponse::Handled;
    }
    if (options_.requirePassword && !CheckBasicAuthorization(req.get_header_value("Authorization"))) {
      res.set_header("WWW-Authenticate", "Basic realm=\"PLOVEN-600 administration\", charset=\"UTF-8\"");
      Answer(res, 401, "Password required",
             "The administration pages ask for the user \"admin\" and the device's password "
             "(printed at its first boot; ploven-device --root DIR web-password sets a new one).");
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    const WebConfig config = ReadWebConfig();
    if (!config.enabled) {
      Answer(res, 503, "Switched off", "The device's web server is switched off.");
      return;
    }
    const Resolved resolved = ResolveRequestPath(config, req.path);
    if (resolved.target == Target::kExtension) {
      RunExtension(resolved, req, res);
      return;
    }
    if (req.method == "POST") {
      res.set_header("Allow", "GET, HEAD");
      Answer(res, 405, "Method not allowed", "Pages are read, not written.");
      return;
    }
    switch (resolved.target) {
      case Target::kFile:
        ServeFile(resolved.hostPath, res);
        return;
      case Target::kFolder:
        ServeFolder(config, resolved, req, res);
        return;
      case Target::kForbidden:
        Answer(res, 403, "Forbidden", "This address is outside the device's pages.");
        return;
      default:
        Answer(res, 404, "Not found", "The device has no page at this address.");
        return;
    }
  }

  const WebServerOptions options_;
  std::atomic<bool> stopping_{false};
  BoundedPool* pool_ = nullptr;  // owned by httplib while it listens
  std::thread listener_;
  int port_ = 0;
};

std::unique_ptr<WebServer> WebServer::Start(const WebServerOptions& options, std::string* error) {
  std::unique_ptr<WebServer> server(new WebServer());
  server->engine_ = std::make_unique<Engine>(options);
  if (!server->engine_->Run(error)) return nullptr;
  return server;
}

WebServer::~WebServer() { Stop(); }

void WebServer::Stop() {
  if (engine_) engine_->Halt();
}

int WebServer::port() const { return engine_ ? engine_->port() : 0; }

bool IsLoopbackAddress(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace ce::host
