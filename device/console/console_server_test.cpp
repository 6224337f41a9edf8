// The console's server on a device root of its own, with a stand-in raw
// print port (a listener that keeps what it is sent) and a stand-in panel
// (which records the requests it gets).
#include "device/console/console_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/gdi/screen_framebuffer.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace device::console {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A raw print port that takes one job per connection and closes when the
// sender has finished, as the device does once the job is spooled.
class FakePrintPort {
 public:
  // Binds to port 0 and asks getsockname which port the system chose. The socket listens before
  // the thread starts, so a connection made early waits in the backlog instead of being refused.
  FakePrintPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown makes the blocked accept fail, which ends Serve; without that the join would wait
  // for good.
  ~FakePrintPort() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, since Serve may be adding a job on its own thread.
  std::vector<std::string> jobs() {
    std::lock_guard lock(mutex_);
    return jobs_;
  }

 private:
  // Takes connections one after another and reads each to its end. The job is stored before the
  // connection is closed, so a sender that waits for the close can count on finding it in jobs().
  void Serve() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string job;
      char buffer[4096];
      for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;)
        job.append(buffer, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
      }
      ::close(client);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> jobs_;
};

// Gives each test a fresh device root, print port, panel and running console. Tests use the
// httplib client for ordinary requests and Connect with ReadUntil where they need control over the
// bytes or have to read an answer that does not end.
class ConsoleServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths = PathsOf(root.Path());
    // The folders have to exist before the server starts, and later the tests write straight into
    // some of them, such as the paper folder.
    for (const std::string& folder : {paths.paper, paths.flash + "/KSPOOL/IN", paths.run})
      fs::create_directories(folder);
    // The status check further down expects the language "en" from this setting.
    std::ofstream(paths.flash + "/CFG.ini") << "LANG=0\r\n";
    ConsoleConfig config;
    // Any free port, so that tests running side by side, or a real device on the same host, do not
    // collide.
    config.port = 0;
    config.paths = paths;
    config.pageFolder = PLOVEN_CONSOLE_PAGE_DIR;
    config.printPort = printPort.port();
    // Called from the console's threads, hence the mutex. Every request is recorded, even one it
    // answers with an error, so a test can show that a refused action did not get this far. The
    // "state" answer is fixed and does not follow the lid or the button.
    config.panel = [this](const std::string& request) {
      std::lock_guard lock(panelMutex);
      panelRequests.push_back(request);
      if (request == "state")
        return std::string(R"({"ok":true,"state":{"simTimeMs":1,"indicators":[true,false],)"
                           R"("sensors":{"lid":"closed","paperOut":false},"cutter":{"jammed":false}}})");
      if (request.starts_with("lid ") || request.starts_with("button ")) return std::string(R"({"ok":true})");
      return std::string(R"({"ok":false,"error":"unknown request"})");
    };
    std::string error;
    server = ConsoleServer::Start(std::move(config), &error);
    ASSERT_NE(server, nullptr) << error;
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    // Leaves room for the wait requests, whose answer is held back until the paper is there or
    // their time is up.
    client->set_read_timeout(20, 0);
  }
  void TearDown() override {
    // The client goes first, which closes its kept-alive connection; otherwise a worker could sit
    // on it until the keep-alive time runs out and slow down the stop.
    client.reset();
    // The server is null when Start failed, as TearDown still runs after a fatal failure in SetUp.
    if (server) server->Stop();
  }
  std::vector<std::string> PanelRequests() {
    std::lock_guard lock(panelMutex);
    std::vector<std::string> actions;
    // The "state" queries are left out, so tests can compare the exact list of actions without
    // caring how often the console asked for the state.
    for (const std::string& r : panelRequests)
      if (r != "state") actions.push_back(r);
    return actions;
  }
  // A socket connected to the console.
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server->port()));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  // What arrives on `fd` within `limit` until `until` is in it or the peer
  // closes.
  static std::string ReadUntil(int fd, const std::string& until, std::chrono::milliseconds limit) {
    std::string got;
    // One deadline covers the whole call: each poll gets just the time that is left, so a peer
    // sending small pieces cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.find(until) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[65536];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    // Returns whatever came, also after a timeout or a close, and perhaps bytes beyond `until`.
    // Callers check the content themselves.
    return got;
  }

  // Members are destroyed in reverse order, so the server goes before the panel's mutex and list,
  // which its callback uses, and before the print port and the device root.
  ce::testing::TempDeviceRoot root;
  RootPaths paths;
  FakePrintPort printPort;
  std::mutex panelMutex;
  std::vector<std::string> panelRequests;
  std::unique_ptr<ConsoleServer> server;
  std::unique_ptr<httplib::Client> client;
};

// The job goes to the raw print port as bytes; text is converted to the
// code page asked for first. The answer comes once the port has the job.
// curl's --data-binary says the body is a form: a job is never read as one.
TEST_F(ConsoleServerTest, JobsReachThePrintPortInTheirCodePage) {
  // The source text is UTF-8, where "Привет" takes 12 bytes; in either code page it is 6, and
  // "bytes" in the answer must be that converted size. The first letter shows the difference: 0xCF
  // in cp1251, 0x8F in cp866.
  const struct {
    const char* query;
    std::string body;
    std::string sent;
  } cases[] = {
      {"", "\x1B@Hello\r\n", "\x1B@Hello\r\n"},
      {"?encoding=cp1251", "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"?encoding=cp866", "Привет", "\x8F\xE0\xA8\xA2\xA5\xE2"},
  };
  for (const auto& c : cases) {
    auto result =
        client->Post((std::string("/api/v1/jobs") + c.query).c_str(), c.body, "application/octet-stream");
    ASSERT_TRUE(result) << c.query;
    EXPECT_EQ(result->status, 202) << result->body;
    const json answer = json::parse(result->body);
    EXPECT_TRUE(answer["spooled"].get<bool>());
    EXPECT_EQ(answer["bytes"], c.sent.size());
    EXPECT_EQ(answer["wait"], "/api/v1/wait?paper=1");
    // A fatal check, because back() on an empty vector is undefined.
    ASSERT_FALSE(printPort.jobs().empty());
    EXPECT_EQ(printPort.jobs().back(), c.sent) << c.query;
  }
  // With its prefix the body is 100004 bytes, well over the 8192 that httplib by default accepts
  // for a form it parses, so reading the job as a form would show up as a refusal.
  const std::string big(100000, 'x');
  auto form = client->Post("/api/v1/jobs", "a=b&" + big, "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 202) << form->body;
  EXPECT_EQ(printPort.jobs().back(), "a=b&" + big);
}

// Every refusal is a 4xx with a JSON reason that says what was wrong.
TEST_F(ConsoleServerTest, BadRequestsAreRefusedWithAReason) {
  // `reason` is a part of the expected error text, not the whole. The keys body of 524289 bytes is
  // far below kMaxBodyBytes (4194304), so it is the limit on keys that must refuse it, with 400,
  // and not the general one with 413.
  const struct {
    const char* method;
    const char* path;
    std::string body;
    httplib::Headers headers;
    int status;
    const char* reason;
  } cases[] = {
      {"POST", "/api/v1/jobs", "", {}, 400, "empty"},
      {"POST", "/api/v1/keys", std::string(kMaxJobBytes + 1, 'x'), {}, 400, "at most 4096 keys"},
      {"POST", "/api/v1/jobs?encoding=utf-16", "x", {}, 400, "encoding"},
      {"GET", "/api/v1/paper/..%2F..%2Fetc%2Fpasswd", "", {}, 400, "not a piece of paper"},
      {"GET", "/api/v1/paper/000001-full-cut.png", "", {}, 404, "no piece"},
      {"GET", "/api/v1/traces/..%2Fx.json", "", {}, 400, "not a trace"},
      {"POST", "/api/v1/panel/lid/ajar", "", {}, 400, "unknown panel action 'lid/ajar'"},
      {"POST", "/api/v1/panel/button/hold?ms=999999", "", {}, 400, "ms:"},
      {"POST", "/api/v1/panel", "", {}, 400, "CONTROL/VALUE"},
      {"POST", "/api/v1/keys", R"({"key":"NoSuchKey"})", {}, 400, "NoSuchKey"},
      {"POST", "/api/v1/keys", R"({"nothing":1})", {}, 400, "text"},
      {"GET", "/api/v1/wait", "", {}, 400, "wait for what"},
      {"GET", "/api/v1/wait?paper=1&timeout=100000", "", {}, 400, "timeout"},
      {"GET", "/api/v1/wait?spool=full", "", {}, 400, "empty"},
      {"GET", "/api/v1/log?after=-1", "", {}, 400, "after"},
      {"GET", "/api/v1/nothing", "", {}, 404, "no such resource"},
      {"GET", "/api/v1/status", "", {{"Host", "evil.example:9180"}}, 403, "loopback host"},
      {"POST", "/api/v1/jobs", "x", {{"Origin", "http://evil.example"}}, 403, "another site"},
  };
  for (const auto& c : cases) {
    // Built by hand, so that a case can set its own Host or Origin header.
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    request.headers = c.headers;
    request.body = c.body;
    if (std::string(c.method) == "POST") request.set_header("Content-Type", "application/octet-stream");
    // A connection of its own: a refused request may end its connection.
    httplib::Client fresh("127.0.0.1", server->port());
    auto result = fresh.send(request);
    ASSERT_TRUE(result) << c.path << " (" << c.body.size()
                        << " bytes): " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << c.method << " " << c.path << ": " << result->body;
    // Parsing without exceptions: a body that is not JSON gives a discarded value, which fails the
    // is_object check below and gets printed, instead of ending the test with a throw.
    const json reason = json::parse(result->body, nullptr, false);
    ASSERT_TRUE(reason.is_object()) << c.path << ": " << result->body;
    EXPECT_NE(reason.value("error", std::string()).find(c.reason), std::string::npos)
        << c.method << " " << c.path << ": " << result->body;
  }
  // A job one byte over the limit is read to its end and refused.
  const int fd = Connect();
  // 524289 bytes, one more than kMaxJobBytes. It is sent over a plain socket so that the test sees
  // for itself whether every byte is taken before the answer comes.
  const std::string job(kMaxJobBytes + 1, 'x');
  const std::string head =
      "POST /api/v1/jobs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(job.size()) +
      "\r\n\r\n";
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // A write may take just part of the data, so the loop goes on from where the last one stopped.
  for (std::size_t sent = 0; sent < job.size();) {
    const ssize_t n = ::write(fd, job.data() + sent, job.size() - sent);
    ASSERT_GT(n, 0) << "the console stopped reading the job at " << sent;
    sent += static_cast<std::size_t>(n);
  }
  // The JSON body ends in "}" and a newline, so the read stops there and need not wait for the
  // connection to close.
  const std::string answer = ReadUntil(fd, "}\n", 10s);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
  EXPECT_NE(answer.find("larger than 524288"), std::string::npos) << answer;

  // Checked after all the cases and the oversized job, so one refused request that was passed on
  // anyway is enough to fail here.
  EXPECT_TRUE(printPort.jobs().empty()) << "nothing refused reached the device";
  EXPECT_TRUE(PanelRequests().empty());
}

// A POST without a body (curl -X POST) works for the actions that need none.
TEST_F(ConsoleServerTest, PanelActionsReachTheMechanism) {
  // Written by hand because the request must carry neither a body nor a Content-Length header,
  // which a client library may add by itself.
  const int fd = Connect();
  const std::string bare =
      "POST /api/v1/panel/lid/open HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(fd, bare.data(), bare.size()), static_cast<ssize_t>(bare.size()));
  EXPECT_NE(ReadUntil(fd, "\r\n\r\n", 5s).find("200 OK"), std::string::npos);
  ::close(fd);

  auto click = client->Post("/api/v1/panel/button/click?ms=50", "", "text/plain");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->status, 200) << click->body;
  // The value comes from the fixed panel state in SetUp, which shows that the answer to an action
  // carries the panel's state.
  EXPECT_EQ(json::parse(click->body)["state"]["indicators"][0], true);
  // A click has to become a press followed by a release. The list starts with the lid action sent
  // over the plain socket above, so the order across requests is checked as well.
  EXPECT_EQ(PanelRequests(), (std::vector<std::string>{"lid open", "button press", "button release"}));
}

TEST_F(ConsoleServerTest, WaitAnswersWhenThePaperIsThereOrItsTimeIsUp) {
  // No paper exists yet, so this wait has to run its full second and answer 408 with "met" false.
  auto late = client->Get("/api/v1/wait?paper=1&timeout=1");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 408);
  EXPECT_FALSE(json::parse(late->body)["met"].get<bool>());

  // Plays the cutter while the request below is waiting; the 300 ms let the wait begin before the
  // paper exists. The file is written under a .tmp name and then renamed, so the finished name
  // appears in one step with its content complete.
  std::thread cutter([&] {
    std::this_thread::sleep_for(300ms);
    std::ofstream(paths.paper + "/000001-full-cut.png.tmp") << "png";
    fs::rename(paths.paper + "/000001-full-cut.png.tmp", paths.paper + "/000001-full-cut.png");
  });
  auto met = client->Get("/api/v1/wait?paper=1&spool=empty&timeout=20");
  // Joined before the fatal check, because leaving the test with a joinable thread would end the
  // whole process.
  cutter.join();
  ASSERT_TRUE(met);
  EXPECT_EQ(met->status, 200) << met->body;
  EXPECT_EQ(json::parse(met->body)["paper"]["count"], 1);

  auto piece = client->Get("/api/v1/paper/000001-full-cut.png?download=1");
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->status, 200);
  EXPECT_EQ(piece->body, "png");
  EXPECT_NE(piece->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
}

// The screen is pushed when a drawing call counts a change, without a
// request for it.
TEST_F(ConsoleServerTest, TheEventStreamPushesTheChangedScreen) {
  const int fd = Connect();
  const std::string get = "GET /api/v1/events HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(::write(fd, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  // Reading as far as the log event takes in the first screen event, which the stream sends on its
  // own at the start. A screen event after this point can then be put down to the change made
  // below.
  const std::string first = ReadUntil(fd, "event: log", 5s);
  ASSERT_NE(first.find("text/event-stream"), std::string::npos) << first;
  ASSERT_NE(first.find("event: screen"), std::string::npos);

  std::string error;
  // Opens the framebuffer file in the run folder that the console watches, as a drawing program
  // would.
  auto screen = ce::gdi::ScreenFramebuffer::Open(paths.run + "/screen.fb", &error);
  ASSERT_NE(screen, nullptr) << error;
  // Taken before the change, so the pushed event must name exactly one more: a count of 4 here
  // would have to arrive as 5.
  const std::uint32_t count = screen->ChangeCount();
  screen->Pixels()[0] = 0xFF0000;
  // Writing the pixel does not count as a change by itself; this call raises the count that the
  // console looks at.
  screen->NoteChange();
  const std::string pushed = ReadUntil(fd, "event: screen", 5s);
  ::close(fd);
  ASSERT_NE(pushed.find("event: screen"), std::string::npos) << pushed.substr(0, 200);
  EXPECT_NE(pushed.find("\"changes\":" + std::to_string(count + 1)), std::string::npos);
}

// Streams beyond the cap are refused; a request that stalls halfway is
// dropped after the read timeout while others are answered meanwhile.
TEST_F(ConsoleServerTest, ManyStreamsAndStalledRequestsDoNotStopTheConsole) {
  std::vector<int> streams;
  for (int i = 0; i < kMaxEventStreams; ++i) {
    streams.push_back(Connect());
    const std::string get = "GET /api/v1/events HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::write(streams.back(), get.data(), get.size()), static_cast<ssize_t>(get.size()));
    // Waiting for the first events makes sure that this stream is open and holds its place before
    // the next one starts. After the loop all kMaxEventStreams places are taken, so the next
    // request must get 429.
    ASSERT_NE(ReadUntil(streams.back(), "event: log", 5s).find("200 OK"), std::string::npos) << i;
  }
  auto refused = client->Get("/api/v1/events");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_NE(json::parse(refused->body)["error"].get<std::string>().find("too many event streams"),
            std::string::npos);

  // Stops in the middle of a header name, so the worker that has this connection is left waiting
  // for the rest. The status request below must be answered by another worker in the meantime.
  const int stalled = Connect();
  const std::string half = "GET /api/v1/status HTTP/1.1\r\nHo";
  ASSERT_EQ(::write(stalled, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  auto status = client->Get("/api/v1/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(json::parse(status->body)["settings"]["language"], "en");
  // The stalled request is answered as malformed and its connection closed.
  const std::string answer = ReadUntil(stalled, "never", 15s);
  EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 400")) << answer;
  char byte = 0;
  // A read of 0 bytes means that the peer closed the connection in order; an error would give -1.
  EXPECT_EQ(::read(stalled, &byte, 1), 0) << "closed";
  ::close(stalled);

  // Streams whose clients went away give their places back.
  for (int fd : streams) ::close(fd);
  // The console may take a while to notice that the clients are gone, so a new stream is tried
  // every 100 ms, up to 150 times, which is at least 15 seconds. The loop ends with the first
  // answer that is not 429.
  int status429 = 429;
  for (int i = 0; i < 150 && status429 == 429; ++i) {
    std::this_thread::sleep_for(100ms);
    const int fd = Connect();
    const std::string get = "GET /api/v1/events HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::write(fd, get.data(), get.size()), static_cast<ssize_t>(get.size()));
    const std::string answer = ReadUntil(fd, "\r\n\r\n", 5s);
    status429 = answer.find(" 429 ") != std::string::npos ? 429 : 200;
    ::close(fd);
  }
  EXPECT_EQ(status429, 200) << "a new stream is taken once the old ones' clients left";
}

}  // namespace
}  // namespace device::console
