#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tools/plovenctl/device_link.h"
#include "tools/plovenctl/frames.h"

namespace plovenctl {
namespace {

TEST(Frames, AnswersAreTakenOnlyWhenWhole) {
  const std::string nul(1, '\0');
  EXPECT_EQ(NameInAnswer("\x11PLOVEN-600" + nul, '\x11'), "PLOVEN-600");
  EXPECT_EQ(NameInAnswer("\x11PLOVEN", '\x11'), std::nullopt);   // not yet whole
  EXPECT_EQ(NameInAnswer("\x0FX" + nul, '\x11'), std::nullopt);  // another answer
  EXPECT_EQ(NameInAnswer("", '\x11'), std::nullopt);

  EXPECT_EQ(SettingsInReply(std::string("\x13\x07\x00", 3) + "ABC"), "ABC");
  EXPECT_EQ(SettingsInReply(std::string("\x13\x07\x00", 3) + "AB"), std::nullopt);
  EXPECT_EQ(SettingsInReply(std::string("\x13\x04\x00", 3)), "");
  EXPECT_EQ(SettingsInReply(std::string("\x13\x02\x00", 3)), std::nullopt);  // a length below the header
  EXPECT_EQ(SettingsInReply("\x13"), std::nullopt);

  EXPECT_EQ(NameChangeFrame("PRN-LAB"), "\x0FPRN-LAB" + nul);
  EXPECT_EQ(SettingsInstallFrame("LANG=0\n"), std::string("\x13\x12\0\0", 4) + "LANG=0\n");
  EXPECT_TRUE(IsOk("OK" + nul));
  EXPECT_FALSE(IsOk("OK"));
}

TEST(Frames, ServiceFramesAndSerialAnswers) {
  const std::string nul(1, '\0');
  const std::string list = ServiceFrame(7, 5, "");
  EXPECT_EQ(list, std::string("\x02\x00\x07\x03\x00\x05\x03\x00\x00\x03\x04", 11));
  const auto delivery = ParseServiceFrame(ServiceFrame(0x0105, 1, "abc"));
  ASSERT_TRUE(delivery);
  EXPECT_EQ(delivery->number, 0x0105u);
  EXPECT_EQ(delivery->command, 1u);
  EXPECT_EQ(delivery->data, "abc");
  EXPECT_FALSE(ParseServiceFrame(ServiceFrame(1, 1, "abc").substr(0, 13)));  // not yet whole

  // 11, name, check value (the XOR), then the acknowledgement.
  const auto name = ParseSerialAnswer("\x11PLOVEN-600\x04RECV1" + nul);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->reply, "\x11PLOVEN-600");
  EXPECT_TRUE(name->checkValueRight);
  EXPECT_EQ(name->acknowledged, 1u);
  const auto wrong = ParseSerialAnswer("OK\x05RECV6" + nul);
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(wrong->checkValueRight);
  const auto job = ParseSerialAnswer("RECV102400" + nul);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->reply, "");
  EXPECT_EQ(job->acknowledged, 102400u);
  EXPECT_FALSE(ParseSerialAnswer("RECV12"));  // its 00 has not come
  EXPECT_FALSE(ParseSerialAnswer("RECVx" + nul));
}

// A host port with a listener that never accepts, and its number.
struct SilentListener {
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

TEST(DeviceLinkErrors, RefusedAndSilentDevicesAreNamedInTheMessage) {
  int freePort = 0;
  {
    SilentListener gone;
    freePort = gone.port;
  }
  DeviceLink refused;
  EXPECT_FALSE(refused.Connect({"127.0.0.1", freePort, 2, {}}));
  EXPECT_NE(refused.error().find("no device listens at 127.0.0.1:" + std::to_string(freePort)),
            std::string::npos)
      << refused.error();

  SilentListener silent;
  DeviceLink link;
  ASSERT_TRUE(link.Connect({"127.0.0.1", silent.port, 1, {}}));
  ASSERT_TRUE(link.Send(NameQueryFrame()));
  std::string answer;
  EXPECT_FALSE(link.ReceiveUntilClosed(&answer));
  EXPECT_NE(link.error().find("gave no answer within 1 s"), std::string::npos) << link.error();
}

}  // namespace
}  // namespace plovenctl
