#include "device/port_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace device {
namespace {

// A loopback socket of `type` on the first free port of a few candidates;
// returns the port bound (its descriptor in *fd) or 0.
int HoldPort(int type, int base, int* fd) {
  for (int offset = 20000; offset < 40000; offset += 23) {
    *fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(base + offset));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      if (type == SOCK_STREAM) listen(*fd, 1);
      return offset;
    }
    close(*fd);
  }
  return 0;
}

TEST(DevicePortsFree, NamesThePortInUse) {
  struct Case {
    int type;
    int base;
    const char* what;
  };
  for (const Case& c : {Case{SOCK_STREAM, 9100, "raw print port tcp 127.0.0.1:"},
                        Case{SOCK_DGRAM, 3835, "UDP service udp 127.0.0.1:"}}) {
    int fd = -1;
    int offset = HoldPort(c.type, c.base, &fd);
    ASSERT_NE(offset, 0);
    std::string error;
    EXPECT_FALSE(DevicePortsFree("127.0.0.1", offset, &error));
    EXPECT_NE(error.find(std::string(c.what) + std::to_string(c.base + offset)), std::string::npos) << error;
    EXPECT_NE(error.find("same --port-offset"), std::string::npos) << error;
    close(fd);
  }
}

TEST(DevicePortsFree, AnAddressOfNoHostInterfaceIsRefused) {
  std::string error;
  EXPECT_FALSE(DevicePortsFree("192.0.2.1", 0, &error));  // documentation range, on no interface
  EXPECT_NE(error.find("cannot be used"), std::string::npos) << error;
}

}  // namespace
}  // namespace device
