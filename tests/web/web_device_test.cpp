// The web server of a booted device: the pages the spooler registers are
// served on 8080 + N; the password made at the first boot is shown once on
// the console and never written to a log; the host command replaces it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/boot/running_device.h"

namespace web_test {
namespace {

using namespace std::chrono_literals;
using boot_test::ReadFile;
using boot_test::RunningDevice;
using boot_test::WaitFor;

// Sends one GET over a fresh loopback connection and returns the raw reply: status line, headers
// and body. A failed connect gives an empty string instead of a test failure, so a caller can poll
// until the server listens.
std::string Get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" makes the server end the stream after its reply; the read loop below
    // relies on that, as it parses no length and stops only when recv returns 0 or an error.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

TEST(WebDevice, ServesThePagesAndKeepsThePasswordOffTheLogs) {
  const std::string missing = boot_test::MissingPrograms({"ploven-device", "wd_k", "KSpooler"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  RunningDevice device;
  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
  const int port = 8080 + device.portOffset();
  std::string page;
  // The server may come up later than the spooler's start, so the request is repeated; page keeps
  // the last reply for the checks below.
  EXPECT_TRUE(WaitFor(
      [&] {
        page = Get(port, "/");
        return page.rfind("HTTP/1.1 200", 0) == 0;
      },
      30s, "the default page"));
  EXPECT_NE(page.find("IP_e.htm"), std::string::npos) << page;
  EXPECT_EQ(Get(port, "/Printer").rfind("HTTP/1.1 405", 0), 0u) << "the form extension takes posts only";

  const std::string output = device.Output();
  const std::string marker = "user admin, password ";
  const std::size_t at = output.find(marker);
  ASSERT_NE(at, std::string::npos) << output;
  // Takes exactly 16 characters after the marker. If nothing followed it, the empty string would
  // be found at position 0 and both checks below would fail.
  const std::string password = output.substr(at + marker.size(), 16);
  EXPECT_EQ(ReadFile(device.root() + "/run/device.log").find(password), std::string::npos);
  EXPECT_EQ(ReadFile(device.root() + "/registry.hive").find(password), std::string::npos);

  // Snapshot from before the change, needed for the comparison after the command.
  const std::string hive = ReadFile(device.root() + "/registry.hive");
  std::string said;
  EXPECT_EQ(device.Command({"web-password", "a new secret"}, &said), 0) << said;
  EXPECT_NE(ReadFile(device.root() + "/registry.hive"), hive) << "the stored hash changed";
  // The five-character password is refused with exit code 2, while the twelve-character one above
  // returned 0.
  EXPECT_EQ(device.Command({"web-password", "short"}, &said), 2) << said;
  EXPECT_EQ(device.Stop(), 0) << device.Output();
}

}  // namespace
}  // namespace web_test
