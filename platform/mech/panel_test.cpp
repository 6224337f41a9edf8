// The panel end to end: the hardware object of a device root, its socket,
// the protocol and the host command.
#include <gtest/gtest.h>

#include <atomic>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/kernel/device_root.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/mech/hardware.h"
#include "platform/mech/panel_command.h"
#include "platform/soc/s3c2410.h"

namespace ce::host {
namespace {

using namespace std::chrono_literals;

// Starts a whole device on a temporary root for each test and talks to it through the real socket.
// The order of the members matters: hardware_ is declared last and so is destroyed first, while
// root_ still exists.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    hardware_ = Hardware::Start({}, error);
    ASSERT_NE(hardware_, nullptr) << error;
  }
  std::string request(const std::string& line) { return PanelRequest(PanelSocketPath(), line); }
  // Reads the port E data register through its fixed address, so the tests see the pins and not
  // just the state kept by the mechanism.
  std::uint32_t portE() { return std::uint32_t(FixedView<IOPreg>(IOP_BASE)->rGPEDAT); }

  ce::testing::TempDeviceRoot root_;
  std::unique_ptr<Hardware> hardware_;
};

TEST_F(PanelTest, SensorRequestsReachTheDriversPins) {
  // The mask 0x7E keeps bits 1 to 6, where sensor En is bit n; the closed lid is E2, hence 0x04.
  EXPECT_EQ(portE() & 0x7E, 0x04u);  // lid closed, nothing else active
  struct Case {
    const char* request;
    std::uint32_t e;  // expected E1..E6 after it
  };
  // The cases build on each other, so their order cannot be changed. After "lid open" clears 0x04,
  // "paper-out on" sets bit 6 for 0x40, "near-end on" adds 0x10 for 0x50 and "button press" adds
  // 0x08 for 0x58. The second half takes the bits away again until the starting value is back.
  const Case cases[] = {
      {"lid open", 0x00},       {"paper-out on", 0x40}, {"near-end on", 0x50}, {"button press", 0x58},
      {"e1 on", 0x5A},          {"e5 on", 0x7A},        {"lid closed", 0x7E},  {"paper-out off", 0x3E},
      {"button release", 0x36}, {"e1 off", 0x34},       {"e5 off", 0x14},      {"near-end off", 0x04},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(request(c.request), "{\"ok\":true}");
    EXPECT_EQ(portE() & 0x7E, c.e);
  }
}

TEST_F(PanelTest, StateShowsJamAnalogueInputsAndSensors) {
  EXPECT_EQ(request("jam on"), "{\"ok\":true}");
  EXPECT_EQ(request("analog 2 750"), "{\"ok\":true}");
  EXPECT_EQ(request("lid open"), "{\"ok\":true}");
  std::string state = request("state");
  EXPECT_EQ(state.rfind("{\"ok\":true,\"state\":{", 0), 0u) << state;
  EXPECT_NE(state.find("\"jammed\":true"), std::string::npos) << state;
  // Only input 2 was set; 500 is what a freshly started device reports for input 1.
  EXPECT_NE(state.find("\"analog\":[500,750]"), std::string::npos) << state;
  EXPECT_NE(state.find("\"lid\":\"open\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"paper\":{\"linesBurned\":0"), std::string::npos) << state;
  EXPECT_EQ(hardware_->mechanism().state().analog2, 750u);
}

TEST_F(PanelTest, BadRequestsAreRefusedWithAReason) {
  // Covers an empty line, missing and extra words, an unknown input, a reading one above the
  // limit, a negative one and one that is no number. The last entry has bytes outside printable
  // ASCII, which the error message echoes and so has to escape.
  const char* bad[] = {
      "",           "lid",       "lid ajar",   "analog 3 10", "analog 1 1024", "analog 1 -5",
      "analog 1 x", "jam maybe", "frobnicate", "state now",   "steps later",   "\x01\xff\x7f"};
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    std::string reply = request(line);
    EXPECT_EQ(reply.rfind("{\"ok\":false,\"error\":\"", 0), 0u) << reply;
    for (unsigned char ch : reply) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << reply;
  }
  // Well over the limit of 1024, so the answer may come before the server has seen the line end.
  // That connection is then closed, and the next request shows that new ones are still accepted.
  EXPECT_EQ(request(std::string(5000, 'x')), "{\"ok\":false,\"error\":\"request too long\"}");
  EXPECT_EQ(request("state").rfind("{\"ok\":true", 0), 0u);  // still serving
}

TEST_F(PanelTest, SeveralRequestsOnOneConnection) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = PanelSocketPath();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Three requests in one write, the first ended by "\r\n": the server has to split them itself,
  // drop the "\r" and answer in order.
  std::string lines = "jam on\r\njam off\nhelp\n";
  ASSERT_EQ(write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
  std::string replies;
  char chunk[4096];
  // A stream may deliver the replies in pieces or together, so line ends are counted, not reads.
  while (std::count(replies.begin(), replies.end(), '\n') < 3) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    replies.append(chunk, std::size_t(n));
  }
  close(fd);
  // Each of the first two replies is 11 characters and a line end, 24 in all.
  EXPECT_EQ(replies.substr(0, 24), "{\"ok\":true}\n{\"ok\":true}\n");
  EXPECT_FALSE(hardware_->mechanism().state().cutterJammed);
}

TEST_F(PanelTest, TheHostCommandPrintsTheReplyAndReportsTheOutcome) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunPanelCommand({"jam", "on"}), 0);
  // The device answers but refuses, which gives 1; the value 2 is kept for usage errors and for no
  // answer.
  EXPECT_EQ(RunPanelCommand({"jam", "sideways"}), 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("{\"ok\":true}\n"), std::string::npos);
  EXPECT_NE(out.find("\"error\""), std::string::npos);
  EXPECT_EQ(RunPanelCommand({}), 2);
  hardware_.reset();  // device stopped: nobody answers
  EXPECT_EQ(RunPanelCommand({"state"}), 2);
}

TEST_F(PanelTest, ButtonHoldPressesWaitsAndReleases) {
  std::atomic<bool> done{false};
  bool seenHeld = false;
  ::testing::internal::CaptureStdout();
  // The command blocks for the whole hold, so it runs in a thread of its own while this one
  // watches the sensor.
  std::thread hold([&] {
    EXPECT_EQ(RunPanelCommand({"button", "hold", "0.5"}), 0);
    done = true;
  });
  // A look about every 5 ms during a hold of 0.5 s gives many chances to see the button down. Only
  // this thread touches seenHeld; done is shared and therefore atomic.
  while (!done) {
    if (hardware_->mechanism().state().sensors[3]) seenHeld = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  hold.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(seenHeld);
  EXPECT_FALSE(hardware_->mechanism().state().sensors[3]) << "released afterwards";
  ::testing::internal::CaptureStderr();
  // The values are empty, below the range, above it, followed by other text, and not a number.
  // They are refused before the press is sent, so the button must still be up afterwards.
  for (const char* bad : {"", "-1", "0", "601", "2s", "nan"})
    EXPECT_EQ(RunPanelCommand({"button", "hold", bad}), 2) << bad;
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(hardware_->mechanism().state().sensors[3]);
}

TEST_F(PanelTest, PaperWritesTheRollAndShutdownKeepsIt) {
  std::string reply = request("paper");
  // With nothing printed there is no file to write, and that still counts as ok.
  EXPECT_EQ(reply, "{\"ok\":true,\"file\":null,\"linesOnRoll\":0}");
  // One motor step with a black line in the head: energise the motor and
  // let timer 0 run out once.
  soc::Soc& soc = hardware_->soc();
  volatile IOPreg* iop = FixedView<IOPreg>(IOP_BASE);
  volatile SSPreg* spi = FixedView<SSPreg>(SPI_BASE);
  volatile PWMreg* pwm = FixedView<PWMreg>(PWM_BASE);
  iop->rGPDCON = 0x55555555;
  iop->rGPDDAT = 0x0FC0;  // motor on
  spi->rSPPRE0 = 6;
  spi->rSPCON0 = 0x18;
  // Sends 72 bytes with every bit set, 576 dots, and waits for the ready flag after each one. The
  // time limit keeps a stuck flag from hanging the test.
  for (int i = 0; i < 72; ++i) {
    spi->rSPTDAT0 = 0xFF;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!(spi->rSPSTA0 & SPSTA_REDY) && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }
  pwm->rTCFG0 = (pwm->rTCFG0 & 0xFF00) | 0x18;
  pwm->rTCNTB1 = 400;
  pwm->rTCNTB0 = 100;
  // The manual update loads the count into the timer, so it has to come before the start.
  pwm->rTCON = TCON_MANUAL_UPDATE(0);
  pwm->rTCON = TCON_START(0);
  auto until = std::chrono::steady_clock::now() + 10s;
  // The step happens in the running device at a time of its own, so the test waits for the
  // counter, for 10 s at most.
  while (hardware_->mechanism().state().motorSteps == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  // The timer is stopped before the count is checked, so that no further step can follow and
  // exactly one line is on the roll.
  pwm->rTCON = 0;
  iop->rGPDDAT = 0x0FF0;
  ASSERT_EQ(hardware_->mechanism().state().motorSteps, 1u);
  (void)soc;

  reply = request("paper");
  std::string roll = root_.Path() + "/paper/roll.png";
  EXPECT_EQ(reply, "{\"ok\":true,\"file\":\"" + roll + "\",\"linesOnRoll\":1}");
  EXPECT_TRUE(std::filesystem::exists(roll));
  // Stopping the device turns the unfinished piece into a numbered file and removes roll.png and
  // the socket.
  hardware_.reset();
  EXPECT_TRUE(std::filesystem::exists(root_.Path() + "/paper/000001-uncut.png"));
  EXPECT_FALSE(std::filesystem::exists(roll));
  EXPECT_FALSE(std::filesystem::exists(PanelSocketPath()));
}

TEST_F(PanelTest, TheSocketIsForItsOwnerOnly) {
  struct stat st;
  ASSERT_EQ(stat(PanelSocketPath().c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits that bind() sets with chmod.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PanelTest, ASecondDeviceOnTheSameRootIsRefused) {
  std::string error;
  // The second start finds the socket of the first by connecting to it and must give up without
  // unlinking it. The request at the end shows that the first device still answers at the same
  // path.
  auto second = Hardware::Start({}, error);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(error.find("another device"), std::string::npos) << error;
  EXPECT_EQ(request("state").rfind("{\"ok\":true", 0), 0u);
}

}  // namespace
}  // namespace ce::host
