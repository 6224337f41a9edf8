// The web server over real sockets: what it serves from the registry's
// roots, what it refuses, the form extension, and requests that are slow,
// large, many or aimed outside the roots.
#include "platform/httpd/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpd/admin_password.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

namespace ce::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void SetText(const char16_t* keyPath, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(key);
}

void SetNumber(const char16_t* keyPath, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (or `limit` passes).
std::string ReadAll(int fd, std::chrono::milliseconds limit = 5000ms) {
  std::string answer;
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

std::string Exchange(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "<no connection>";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = ReadAll(fd);
  ::close(fd);
  return answer;
}

std::string Get(int port, const std::string& path, const std::string& headers = "") {
  return Exchange(port,
                  "GET " + path + " HTTP/1.1\r\nHost: device\r\nConnection: close\r\n" + headers + "\r\n");
}

std::string Post(int port, const std::string& path, const std::string& body,
                 const std::string& headers = "") {
  return Exchange(port, "POST " + path +
                            " HTTP/1.1\r\nHost: device\r\nConnection: close\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
}

int Status(const std::string& answer) {
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::string Body(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values the spooler writes at start-up.
    SetNumber(u"Comm\\HTTPD", u"IsEnabled", 1);
    SetNumber(u"Comm\\HTTPD", u"DirBrowse", 1);
    SetNumber(u"Comm\\HTTPD", u"WebDAV", 1);
    SetText(u"Comm\\HTTPD", u"DefaultPage", u"\\ResidentFlash\\WWW\\default.htm");
    SetText(u"Comm\\HTTPD\\VROOTS\\/", u"Default", u"\\ResidentFlash\\WWW");
    SetNumber(u"Comm\\HTTPD\\VROOTS\\/", u"p", 517);
    SetNumber(u"Comm\\HTTPD\\VROOTS\\/", u"DirBrowse", 1);
    SetText(u"Comm\\HTTPD\\VROOTS\\/Printer", u"Default", u"\\ResidentFlash\\WWW\\skeleton1.dll");
    SetNumber(u"Comm\\HTTPD\\VROOTS\\/Printer", u"p", 517);
    root_.WriteObjectStoreFile("ResidentFlash/WWW/default.htm", "<html>home</html>");
    root_.WriteObjectStoreFile("ResidentFlash/WWW/COM_e.htm", "<html>serial</html>");
    root_.WriteObjectStoreFile("ResidentFlash/WWW/LOGOs/blank.bmp", "BM");
    root_.WriteObjectStoreFile("ResidentFlash/CFG.ini", "SECRET=1\n");
  }

  void Start(WebServerOptions options = {}) {
    options.port = 0;
    std::string error;
    server_ = WebServer::Start(options, &error);
    ASSERT_NE(server_, nullptr) << error;
    port_ = server_->port();
  }

  std::string Flash(const std::string& relative) const {
    return root_.ObjectStore() + "/ResidentFlash/" + relative;
  }

  testing::TempDeviceRoot root_;
  std::unique_ptr<WebServer> server_;
  int port_ = 0;
};

TEST_F(WebServerTest, ServesTheRootsOfTheRegistry) {
  Start();
  std::string answer = Get(port_, "/");
  EXPECT_EQ(Status(answer), 200);
  EXPECT_EQ(Body(answer), "<html>home</html>") << "the default page serves the folder";
  EXPECT_EQ(Body(Get(port_, "/com_E.HTM")), "<html>serial</html>") << "names are matched without case";
  EXPECT_NE(Get(port_, "/LOGOs/blank.bmp").find("Content-Type: image/bmp"), std::string::npos);
  EXPECT_EQ(Status(Get(port_, "/LOGOs")), 301);
  answer = Get(port_, "/LOGOs/");
  EXPECT_EQ(Status(answer), 200);
  EXPECT_NE(Body(answer).find("<a href=\"blank.bmp\">blank.bmp</a>"), std::string::npos)
      << "a folder listing";
  EXPECT_EQ(Status(Get(port_, "/missing.htm")), 404);
  answer = Exchange(port_, "HEAD /COM_e.htm HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Status(answer), 200);
  EXPECT_EQ(Body(answer), "");
}

TEST_F(WebServerTest, FollowsRegistryChangesWithoutARestart) {
  Start();
  SetNumber(u"Comm\\HTTPD\\VROOTS\\/", u"DirBrowse", 0);
  EXPECT_EQ(Status(Get(port_, "/LOGOs/")), 403) << "listings switched off";
  SetText(u"Comm\\HTTPD", u"DefaultPage", u"COM_e.htm");
  EXPECT_EQ(Body(Get(port_, "/")), "<html>serial</html>");
  SetNumber(u"Comm\\HTTPD", u"IsEnabled", 0);
  EXPECT_EQ(Status(Get(port_, "/")), 503);
}

TEST_F(WebServerTest, NothingOutsideTheRoot) {
  std::filesystem::create_symlink(Flash("CFG.ini"), Flash("WWW/link.htm"));
  std::filesystem::create_symlink(Flash(""), Flash("WWW/flash"));
  Start();
  const char* paths[] = {
      "/../CFG.ini",
      "/%2e%2e/CFG.ini",
      "/%2E%2E%2FCFG.ini",
      "/LOGOs/../../CFG.ini",
      "/..%5cCFG.ini",
      "/LOGOs%5c..%5c..%5cCFG.ini",
      "/link.htm",
      "/flash/CFG.ini",
      "/%00default.htm",
      "/./default.htm/..",
      "/LOGOs/%2e%2e/%2e%2e/CFG.ini",
      "/C:%5cResidentFlash%5cCFG.ini",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const std::string answer = Get(port_, path);
    EXPECT_NE(Status(answer), 200);
    EXPECT_EQ(answer.find("SECRET"), std::string::npos);
  }
}

TEST_F(WebServerTest, OnlyGetHeadAndPost) {
  Start();
  for (const char* method :
       {"PUT", "DELETE", "OPTIONS", "PATCH", "PROPFIND", "MKCOL", "MOVE", "COPY", "TRACE"}) {
    SCOPED_TRACE(method);
    const std::string answer = Exchange(port_, std::string(method) +
                                                   " /new.htm HTTP/1.1\r\nHost: d\r\nConnection: close\r\n"
                                                   "Content-Length: 5\r\n\r\nhello");
    EXPECT_TRUE(Status(answer) == 405 || Status(answer) == 400) << answer;
  }
  EXPECT_EQ(Status(Post(port_, "/COM_e.htm", "x=1")), 405) << "pages are not written by posts";
  EXPECT_FALSE(std::filesystem::exists(Flash("WWW/new.htm")));
  EXPECT_EQ(Body(Get(port_, "/COM_e.htm")), "<html>serial</html>");
}

std::vector<UINT> received;

LRESULT RecordingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= 0x600 && message <= 0x602) {
    received.push_back(message);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WebServerTest, PostedFormsBecomeTheLineAndTheMessage) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = RecordingWindow;
  windowClass.lpszClassName = u"WebServerTestWindow";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, u"WebServerTestWindow", u"KSPOOLER", 0, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  received.clear();
  Start();

  std::string answer = Post(
      port_, "/Printer", "Form=COM&Baudrate_e=19200&Bits=7&Parity=EVEN&StopBits=1.5&FlowControl=XON%2FXOFF",
      "Referer: http://127.0.0.1:8080/COM_e.htm\r\n");
  EXPECT_EQ(Status(answer), 200) << answer;
  EXPECT_NE(Body(answer).find("href=\"/COM_e.htm\""), std::string::npos)
      << "the answer leads back to the page";
  std::ifstream in(root_.ObjectStore() + "/mess.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "Baudrate=19200 Bits=7 Parity=EVEN StopBits=1.5 FlowControl=XON/XOFF");
  const auto until = Clock::now() + 10s;
  MSG message{};
  while (received.empty() && Clock::now() < until) {
    while (PeekMessageW(&message, nullptr, 0, 0, 1)) DispatchMessageW(&message);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(received, std::vector<UINT>{0x601});

  answer = Post(port_, "/Printer", "Form=IP&DHCP=0&IPaddress=%22%3E%3Cscript%3E&Maska=x&Gate=y");
  EXPECT_EQ(Status(answer), 400);
  EXPECT_EQ(Body(answer).find("<script>"), std::string::npos);
  std::ifstream again(root_.ObjectStore() + "/mess.txt");
  std::getline(again, line);
  EXPECT_EQ(line.rfind("Baudrate=19200", 0), 0u) << "a refused form writes nothing";
  EXPECT_EQ(Status(Get(port_, "/Printer")), 405);
  DestroyWindow(window);
}

TEST_F(WebServerTest, RefusesOversizedRequests) {
  WebServerOptions options;
  options.limits.bodyBytes = 1024;
  Start(options);
  EXPECT_EQ(Status(Post(port_, "/Printer", "Form=LOGO&group_e=2&pad=" + std::string(4000, 'x'))), 413);
  EXPECT_FALSE(std::filesystem::exists(root_.ObjectStore() + "/mess.txt"));
  EXPECT_EQ(Status(Get(port_, "/" + std::string(9000, 'a'))), 414);
  std::string headers;
  for (int i = 0; i < 2000; ++i)
    headers += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
  const std::string answer = Get(port_, "/", headers);
  EXPECT_NE(Status(answer), 200) << "more header bytes than a request may have";
  EXPECT_EQ(Status(Get(port_, "/")), 200) << "and the server still answers";
}

TEST_F(WebServerTest, SlowAndIdleConnectionsLetGo) {
  WebServerOptions options;
  options.limits.workers = 2;
  options.limits.requestTime = 1000ms;
  options.limits.idleTime = 500ms;
  Start(options);
  // Two senders of one byte every 200 ms hold both workers until their
  // request's time is up.
  std::vector<std::thread> slow;
  std::vector<std::chrono::milliseconds> held(2);
  for (int i = 0; i < 2; ++i)
    slow.emplace_back([&, i] {
      const int fd = Connect(port_);
      const auto start = Clock::now();
      const std::string request = "GET / HTTP/1.1\r\nHost: device\r\nX-Slow: " + std::string(100, 'z');
      for (char c : request) {
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) break;  // closed by the server
      }
      ReadAll(fd, 1000ms);
      held[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      ::close(fd);
    });
  for (std::thread& t : slow) t.join();
  for (auto h : held) EXPECT_LT(h, 4000ms) << "a slow request ends at its deadline";
  EXPECT_EQ(Status(Get(port_, "/")), 200);

  // A kept-alive connection without a second request is closed.
  const int fd = Connect(port_);
  const std::string request = "GET / HTTP/1.1\r\nHost: d\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const auto start = Clock::now();
  const std::string answer = ReadAll(fd, 5000ms);
  EXPECT_EQ(Status(answer), 200);
  EXPECT_LT(Clock::now() - start, 3000ms) << "the idle connection was closed";
  ::close(fd);
}

TEST_F(WebServerTest, TooManyConnectionsAreTurnedAway) {
  WebServerOptions options;
  options.limits.workers = 1;
  options.limits.waiting = 2;
  options.limits.requestTime = 3000ms;
  Start(options);
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(Connect(port_));
  std::this_thread::sleep_for(300ms);
  int busy = 0;
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[256] = {};
      if (::recv(fd, buffer, sizeof buffer - 1, 0) > 0 && Status(buffer) == 503) ++busy;
    }
  }
  EXPECT_GE(busy, 4) << "connections past the workers and the queue are answered 503";
  for (int fd : idle) ::close(fd);
  const auto until = Clock::now() + 10s;
  while (Status(Get(port_, "/")) != 200 && Clock::now() < until) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Status(Get(port_, "/")), 200);
}

// Requests of random bytes and mangled good ones: the server answers or
// closes each, stays up, and never hands out a file outside its root or
// writes one.
TEST_F(WebServerTest, MalformedRequestsLeaveTheServerWhole) {
  WebServerOptions options;
  options.limits.requestTime = 500ms;
  Start(options);
  const std::string good[] = {
      "GET /COM_e.htm HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n",
      "POST /Printer HTTP/1.1\r\nHost: d\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 19\r\nConnection: close\r\n\r\nForm=LOGO&group_e=2",
      "GET /LOGOs/%2e%2e/%2e%2e/CFG.ini HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n",
  };
  std::mt19937 random(8080);
  for (int round = 0; round < 300; ++round) {
    std::string request = good[round % 3];
    switch (random() % 4) {
      case 0:
        request.resize(random() % request.size());
        break;
      case 1:
        for (int k = 0; k < 6; ++k) request[random() % request.size()] = static_cast<char>(random() % 256);
        break;
      case 2:
        request.insert(random() % request.size(),
                       std::string(random() % 3000, static_cast<char>(random() % 256)));
        break;
      default:
        request.clear();
        for (unsigned n = random() % 600; n > 0; --n) request.push_back(static_cast<char>(random() % 256));
    }
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0) << "round " << round;
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    const std::string answer = ReadAll(fd, 3000ms);
    ::close(fd);
    ASSERT_EQ(answer.find("SECRET"), std::string::npos) << "round " << round;
  }
  EXPECT_EQ(Status(Get(port_, "/COM_e.htm")), 200);
  EXPECT_EQ(Body(Get(port_, "/COM_e.htm")), "<html>serial</html>");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.ObjectStore()))
    EXPECT_TRUE(entry.path().filename() == "mess.txt" ||
                entry.path().string().rfind(root_.ObjectStore() + "/ResidentFlash", 0) == 0)
        << "written: " << entry.path();
}

TEST_F(WebServerTest, PasswordOffLoopback) {
  std::string error;
  ASSERT_TRUE(SetAdminPassword("correct horse", &error)) << error;
  WebServerOptions options;
  options.requirePassword = true;
  Start(options);
  std::string answer = Get(port_, "/");
  EXPECT_EQ(Status(answer), 401);
  EXPECT_NE(answer.find("WWW-Authenticate: Basic"), std::string::npos);
  EXPECT_EQ(Status(Post(port_, "/Printer", "Form=LOGO&group_e=2")), 401);
  EXPECT_FALSE(std::filesystem::exists(root_.ObjectStore() + "/mess.txt")) << "no form without the password";
  // "admin:correct horse" and "admin:wrong" in Base64.
  EXPECT_EQ(Status(Get(port_, "/", "Authorization: Basic YWRtaW46Y29ycmVjdCBob3JzZQ==\r\n")), 200);
  EXPECT_EQ(Status(Get(port_, "/", "Authorization: Basic YWRtaW46d3Jvbmc=\r\n")), 401);
  EXPECT_EQ(Status(Get(port_, "/", "Authorization: Basic !!!\r\n")), 401);
  ASSERT_TRUE(SetAdminPassword("battery staple", &error));
  EXPECT_EQ(Status(Get(port_, "/", "Authorization: Basic YWRtaW46Y29ycmVjdCBob3JzZQ==\r\n")), 401)
      << "a changed password ends the old one at once";
}

TEST(AdminPassword, MadeOnceAndKeptHashed) {
  testing::TempDeviceRoot root;
  std::string error;
  const std::string first = EnsureAdminPassword(&error);
  EXPECT_EQ(first.size(), 16u) << error;
  EXPECT_EQ(EnsureAdminPassword(&error), "") << "made at the first boot only";
  std::ifstream hive(root.Path() + "/registry.hive");
  const std::string content((std::istreambuf_iterator<char>(hive)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.find(first), std::string::npos) << "the password itself is never stored";
  EXPECT_NE(content.find("argon2"), std::string::npos);
  EXPECT_FALSE(SetAdminPassword("short", &error));
}

TEST(Loopback, Addresses) {
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.255.0.9"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_FALSE(IsLoopbackAddress("10.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("not an address"));
}

}  // namespace
}  // namespace ce::host
