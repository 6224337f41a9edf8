/*
 * Checks the client without a real device. The frame functions, the text conversion and the
 * control-frame warnings run on literal bytes, while the connection and print tests use sockets on
 * the loopback address. SilentListener supplies a port chosen by the system; FakeDevicePrint adds
 * a thread that plays the device for one connection and returns PrintJob's exit code.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tools/plovenctl/commands.h"
#include "tools/plovenctl/device_link.h"
#include "tools/plovenctl/frames.h"
#include "tools/plovenctl/print_job.h"

namespace plovenctl {
namespace {

TEST(Frames, AnswersAreTakenOnlyWhenWhole) {
  // Appended as a string because a "\0" inside a plain literal would end the text when it is
  // converted to std::string.
  const std::string nul(1, '\0');
  EXPECT_EQ(NameInAnswer("\x11PLOVEN-600" + nul, '\x11'), "PLOVEN-600");
  EXPECT_EQ(NameInAnswer("\x11PLOVEN", '\x11'), std::nullopt);   // not yet whole
  EXPECT_EQ(NameInAnswer("\x0FX" + nul, '\x11'), std::nullopt);  // another answer
  EXPECT_EQ(NameInAnswer("", '\x11'), std::nullopt);

  EXPECT_EQ(SettingsInReply(std::string("\x13\x07\x00", 3) + "ABC"), "ABC");
  // The field 7 calls for six bytes and only five are there.
  EXPECT_EQ(SettingsInReply(std::string("\x13\x07\x00", 3) + "AB"), std::nullopt);
  // The smallest valid field: the reply is whole and its text is empty, which must differ from
  // nullopt.
  EXPECT_EQ(SettingsInReply(std::string("\x13\x04\x00", 3)), "");
  EXPECT_EQ(SettingsInReply(std::string("\x13\x02\x00", 3)), std::nullopt);  // a length below the header
  EXPECT_EQ(SettingsInReply("\x13"), std::nullopt);

  EXPECT_EQ(NameChangeFrame("PRN-LAB"), "\x0FPRN-LAB" + nul);
  // The explicit size 4 keeps the two zero bytes in the expected text.
  EXPECT_EQ(SettingsInstallFrame("LANG=0\n"), std::string("\x13\x12\0\0", 4) + "LANG=0\n");
  EXPECT_TRUE(IsOk("OK" + nul));
  EXPECT_FALSE(IsOk("OK"));
}

TEST(Frames, ServiceFramesAndSerialAnswers) {
  const std::string nul(1, '\0');
  const std::string list = ServiceFrame(7, 5, "");
  EXPECT_EQ(list, std::string("\x02\x00\x07\x03\x00\x05\x03\x00\x00\x03\x04", 11));
  // The two bytes of 0x0105 differ, so a swapped order would show.
  const auto delivery = ParseServiceFrame(ServiceFrame(0x0105, 1, "abc"));
  ASSERT_TRUE(delivery);
  EXPECT_EQ(delivery->number, 0x0105u);
  EXPECT_EQ(delivery->command, 1u);
  EXPECT_EQ(delivery->data, "abc");
  // The full frame is 11 + 3 = 14 bytes; at 13 only the closing 04 is missing.
  EXPECT_FALSE(ParseServiceFrame(ServiceFrame(1, 1, "abc").substr(0, 13)));  // not yet whole

  // 11, name, check value (the XOR), then the acknowledgement.
  const auto name = ParseSerialAnswer("\x11PLOVEN-600\x04RECV1" + nul);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->reply, "\x11PLOVEN-600");
  EXPECT_TRUE(name->checkValueRight);
  EXPECT_EQ(name->acknowledged, 1u);
  // 'O' XOR 'K' is 4F ^ 4B = 04, so 05 is wrong. The answer is still returned, with the flag
  // cleared.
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
    // The port was left at 0 for the system to choose; getsockname reads back which one it took.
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
    // Opens a port and gives it up again at the end of the block, which yields a number where
    // nothing should be listening.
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
  // The connection stays open and quiet, so the receive must end by the 1 s timeout and not by a
  // close.
  EXPECT_FALSE(link.ReceiveUntilClosed(&answer));
  EXPECT_NE(link.error().find("gave no answer within 1 s"), std::string::npos) << link.error();
}

TEST(PrintJob, TextIsConvertedForTheCodePageOrRefusedWithWhere) {
  struct Case {
    std::string text;
    TextEncoding encoding;
    std::string job;    // empty: refused
    std::string error;  // part of the message when refused
  };
  // Some literals are split because a hex escape takes every hex digit after it: "\xB9" followed
  // directly by 1 would be read as one escape. The last row holds a byte that is not UTF-8 and a
  // NUL, and kBytes must pass both through unchanged.
  const Case cases[] = {
      {"Привет\r\n", TextEncoding::kCp1251, "\xCF\xF0\xE8\xE2\xE5\xF2\r\n", ""},
      {"Привет", TextEncoding::kCp866, "\x8F\xE0\xA8\xA2\xA5\xE2", ""},
      {"\x1B@Итог №1", TextEncoding::kCp1251,
       "\x1B@\xC8\xF2\xEE\xE3 \xB9"
       "1",
       ""},
      {"ok\n€ 5", TextEncoding::kCp866, "", "\"€\" at line 2, column 1 has no character in code page 866"},
      {"a\xFF", TextEncoding::kCp1251, "", "not UTF-8 text at line 1, column 2"},
      {"日本", TextEncoding::kUtf8, "日本", ""},
      {"\xC0\xAF", TextEncoding::kUtf8, "", "not UTF-8"},
      {std::string("\xFF\x00 bytes", 8), TextEncoding::kBytes, std::string("\xFF\x00 bytes", 8), ""},
  };
  for (const Case& c : cases) {
    std::string job, error;
    const bool encoded = EncodeJob(c.text, c.encoding, &job, &error);
    // An empty `job` stands for a refusal, so no row can expect an empty result from a successful
    // conversion.
    EXPECT_EQ(encoded, !c.job.empty()) << c.text;
    if (encoded) {
      EXPECT_EQ(job, c.job) << c.text;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

TEST(PrintJob, FilesThatAreControlFramesAreNamed) {
  const std::string nul(1, '\0');
  struct Case {
    std::string job;
    const char* warning;  // part of it; empty: a print job
  };
  // The pairs mark the borders: ESC ESC with "A" is warned about but with "1" is a job, and a NUL
  // is reported in "A", 00, "B" but not after ESC @.
  const Case cases[] = {
      {"\x0FNEW-NAME" + nul, "renames"},
      {"\x11", "name query"},
      {"\x13\x13", "settings"},
      {"A" + nul + "B", "NUL"},
      {"\x1B\x1B"
       "A",
       "ESC ESC"},
      {"\x1B\x1B"
       "1job",
       ""},
      {"\x1B"
       "@" +
           nul + "x",
       ""},
      {"Hello", ""},
  };
  for (const Case& c : cases) {
    const std::string warning = ControlFrameWarning(c.job);
    // Needs its own branch, since searching for an empty text succeeds in any warning.
    if (c.warning[0] == 0) {
      EXPECT_EQ(warning, "") << c.job;
    } else {
      EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    }
  }
}

// A one-connection fake device: takes the job, then closes, resets, or
// stays silent.
enum class Ending { kClose, kReset, kSilent };
int FakeDevicePrint(Ending ending, const std::string& job) {
  SilentListener device;
  // The thread uses `device` and `ending` by reference, so it must be joined before this function
  // returns.
  std::thread serve([&] {
    const int fd = ::accept(device.fd, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    // Reads until the client ends its sending. Closing with unread data could reset the connection
    // and blur the difference between kClose and kReset.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    if (ending == Ending::kReset) {
      // Lingering switched on with a time of 0 makes close() reset the connection instead of
      // ending it in order.
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    // 1.5 s outlasts the client's timeout of 1 s, so the client gives up before the close can
    // reach it.
    if (ending == Ending::kSilent) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::close(fd);
  });
  const std::string file = ::testing::TempDir() + "/plovenctl-job";
  std::ofstream(file, std::ios::binary) << job;
  Endpoint endpoint;
  endpoint.port = device.port;
  endpoint.timeoutSeconds = 1;
  const int rc = PrintJob(endpoint, file, {});
  serve.join();
  return rc;
}

TEST(PrintJob, SuccessOnlyWhenTheDeviceConfirmsTheJob) {
  EXPECT_EQ(FakeDevicePrint(Ending::kClose, "Hello\r\n"), kExitDone);
  EXPECT_EQ(FakeDevicePrint(Ending::kReset, "Hello\r\n"), kExitFailed) << "a reset is no delivery";
  EXPECT_EQ(FakeDevicePrint(Ending::kSilent, "Hello\r\n"), kExitUnconfirmed);
  // This job has to be answered with an OK; the fake device never sends one, so the same orderly
  // close that confirms a plain job is a failure here.
  EXPECT_EQ(FakeDevicePrint(Ending::kClose,
                            "\x1B\x1B"
                            "1job"),
            kExitFailed)
      << "closed without its OK";
}

}  // namespace
}  // namespace plovenctl
