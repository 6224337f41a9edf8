/*
 * Drives SerialPort through real pseudo-terminals, with the test acting as the host software on
 * hostPath() and as the spooler on devicePath(). OpenRaw opens either end, and ReadSome collects
 * what the relay thread brings across, waiting with poll instead of fixed sleeps. The last test
 * gives Start a path of its own, where no pty or relay is involved.
 */
#include "device/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "device/test_folder.h"

namespace device {
namespace {

// Reads until `want` bytes arrived or a generous time passed.
std::string ReadSome(int fd, size_t want) {
  std::string got;
  char buffer[256];
  // The relay may deliver one write in several pieces, so one read is not enough. On a timeout, a
  // closed end or an error the bytes so far are returned, and the caller's comparison fails
  // instead of hanging. The ten seconds count anew for each piece.
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Opens a tty in raw mode; without it a line discipline may echo input, turn a carriage return
// into a newline, or take 0x03 as an interrupt. Returns a negative value when the open fails.
int OpenRaw(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd >= 0) {
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

TEST(SerialPort, BytesPassBothWaysAndSurviveAReopen) {
  testing::TestFolder run;
  SerialPort port;
  std::string error;
  ASSERT_TRUE(port.Start(run.path(), "", &error)) << error;
  int host = OpenRaw(port.hostPath());
  ASSERT_GE(host, 0);

  // Every byte value, including the ones a line discipline would eat.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (int round = 0; round < 2; ++round) {  // the spooler closes COM1 when it restarts
    int com1 = OpenRaw(port.devicePath());
    ASSERT_GE(com1, 0) << port.devicePath();
    ASSERT_EQ(write(host, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    EXPECT_EQ(ReadSome(com1, all.size()), all) << "round " << round;
    ASSERT_EQ(write(com1, "\x06", 1), 1);
    EXPECT_EQ(ReadSome(host, 1), "\x06");
    close(com1);
  }
  close(host);
  port.Stop();
  // symlink_status looks at the link itself. Following it would report a leftover link as absent
  // once its pty is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(run / "COM1")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(run / "serial")));
}

TEST(SerialPort, NoReaderOnCom1NeitherStallsTheRelayNorItsStop) {
  testing::TestFolder run;
  SerialPort port;
  std::string error;
  ASSERT_TRUE(port.Start(run.path(), "", &error)) << error;
  int host = OpenRaw(port.hostPath());
  ASSERT_GE(host, 0);
  // With a full pty a write must fail and let the loop below wait, not block the test for good.
  fcntl(host, F_SETFL, O_NONBLOCK);
  // Far more than a pty's input holds, while nothing reads COM1.
  const std::string block(4096, 'x');
  size_t written = 0;
  // 256 KiB is 64 full blocks. The 400 tries, with at most 100 ms of waiting each, bound the loop
  // to about 40 seconds if the relay takes nothing.
  for (int i = 0; i < 400 && written < 256 * 1024; ++i) {
    ssize_t n = write(host, block.data(), block.size());
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else {
      pollfd p{host, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
  EXPECT_GT(written, 64u * 1024) << "the relay kept taking the host's bytes";
  // The other direction still works.
  int com1 = OpenRaw(port.devicePath());
  ASSERT_GE(com1, 0);
  ASSERT_EQ(write(com1, "\x15", 1), 1);
  std::string got;
  for (int i = 0; i < 100 && got.find('\x15') == std::string::npos; ++i) got += ReadSome(host, 1);
  EXPECT_NE(got.find('\x15'), std::string::npos);
  close(com1);
  close(host);
  port.Stop();  // returns: a hang here fails the test by its timeout
}

TEST(SerialPort, GivenTtyIsLinkedAndANonTtyRefused) {
  testing::TestFolder run;
  SerialPort port;
  std::string error;
  ASSERT_TRUE(port.Start(run.path(), "/dev/null", &error)) << error;  // a character device
  EXPECT_EQ(std::filesystem::read_symlink(run / "COM1"), "/dev/null");
  port.Stop();
  SerialPort bad;
  testing::WriteHostFile(run / "plain", "x");
  EXPECT_FALSE(bad.Start(run.path(), run / "plain", &error));
  EXPECT_NE(error.find("is no tty"), std::string::npos) << error;
}

}  // namespace
}  // namespace device
