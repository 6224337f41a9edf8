/*
 * Runs the real COM1 thread against a test serial line and checks what comes back on the line,
 * which job files appear and what is logged. The fixture opens the port, starts the thread and
 * waits until it answers before a test body runs. Most tests then go through Exchange, which sends
 * one transfer and collects the answer up to its acknowledgement. As the acknowledgement is sent
 * last, files and flags can be checked without further waiting once it has come.
 */
#include "spooler/intake/serial_intake.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/comm/comm.h"
#include "platform/comm/testing/test_serial_line.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/status_display.h"
#include "spooler/base/upcalls.h"
#include "spooler/intake/intake_state.h"
#include "spooler/program/print_timer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using namespace std::chrono_literals;

// A "\0" literal would convert to an empty string, so the zero byte is built by count.
const std::string kNul(1, '\0');

// The check byte covers the whole reply, command byte included, as the sender of the reply
// computes it.
std::string WithCheck(const std::string& reply) { return reply + static_cast<char>(CheckValue(reply)); }

std::string Ack(std::size_t count) { return "RECV" + std::to_string(count) + kNul; }

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class SerialIntakeTest : public testing::SpoolerTest {
 protected:
  // The order matters: the folders and settings must exist before the intake runs, and the line
  // before ConfigureCom1 opens COM1.
  void SetUp() override {
    for (const char* folder : {"KSPOOL", "KSPOOL/IN", "KSPOOL/OUT", "KSPOOL/BACKUP"}) {
      std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/" + folder);
    }
    WriteSettings();
    Settings.lang = 0;
    line_ = std::make_unique<ce::testing::TestSerialLine>();
    StartIntake();
  }
  void TearDown() override {
    // The thread is stopped before the line it reads from goes away.
    StopIntake();
    line_.reset();
  }

  void StartIntake() {
    ConfigureCom1();
    ASSERT_NE(intake.hCOM1Port, ce::INVALID_HANDLE_VALUE);
    shared.hCOM1Thread = ce::CreateThread(nullptr, 0, ListenCOM1Proc, nullptr, 0, nullptr);
    ASSERT_NE(shared.hCOM1Thread, nullptr);
    WaitUntilServing();
  }
  // The thread drops what came before it started (and after a transfer too
  // big): it serves the line once it answers a name query (11 57 48, which
  // is not acknowledged). The queries come further apart than the quiet time
  // that ends a dropped transfer.
  void WaitUntilServing() {
    const std::string reply = WithCheck("\x11" + std::string(shared.szPrintServerName));
    // Gives up after 20 tries of 1.5 s, 30 s in all, without failing; a line that is still dead
    // shows in the test's next exchange.
    for (int i = 0; i < 20; ++i) {
      line_->Send("\x11WH");
      if (line_->Receive([&](const std::string& got) { return got.size() >= reply.size(); }, 1500ms) == reply)
        break;
    }
    // Clears late answers to earlier queries, which would otherwise be read as part of the next
    // exchange.
    line_->ReceiveUntilQuiet(100ms);
  }
  void StopIntake() {
    if (shared.hCOM1Thread != ce::INVALID_HANDLE_VALUE) {
      // The thread may be blocked waiting for a character, so it is ended from outside, and the
      // port is closed after it is gone.
      ce::TerminateThread(shared.hCOM1Thread, 0);
      ce::WaitForSingleObject(shared.hCOM1Thread, 5000);
      ce::CloseHandle(shared.hCOM1Thread);
      shared.hCOM1Thread = ce::INVALID_HANDLE_VALUE;
    }
    if (intake.hCOM1Port != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(intake.hCOM1Port);
    intake.hCOM1Port = ce::INVALID_HANDLE_VALUE;
  }

  // Sends a transfer and returns the answer up to its acknowledgement.
  std::string Exchange(const std::string& bytes, std::size_t ackedCount) {
    line_->Send(bytes);
    const std::string ack = Ack(ackedCount);
    // Stops at the exact count expected, so a wrong count runs into the 15 s limit and then fails
    // the comparison.
    return line_->Receive([&](const std::string& got) { return EndsWith(got, ack); }, 15s);
  }
  std::string Job(unsigned n) const { return ReadFile("ResidentFlash/KSPOOL/IN/" + std::to_string(n)); }
  bool HasJob(unsigned n) const { return FileExists("ResidentFlash/KSPOOL/IN/" + std::to_string(n) + ".f"); }

  std::unique_ptr<ce::testing::TestSerialLine> line_;
};

TEST_F(SerialIntakeTest, TransfersAreAnsweredWithCheckValueAndAcknowledged) {
  struct Case {
    std::string sent;
    std::string reply;  // before the acknowledgement
    std::string job;    // empty: no job
  };
  // 20 bytes: long enough to pass the 16-byte limit for short commands, with the form feed ending
  // it at once.
  const std::string formFeedText = std::string(19, 'x') + "\x0C";
  const Case cases[] = {
      {"\x11", WithCheck("\x11PLOVEN-600"), ""},
      {formFeedText, "", formFeedText},
      {"A" + kNul + "B", "", ""},
      {kNul, "", ""},  // noise on the line between jobs
      {"\x1B\x1BtABC", WithCheck("OK"), "ABC"},
      {"\x1B\x1B"
       "3data",
       "",
       "\x1B\x1B"
       "3data"},
      {"\x1B\x1Bx", "", ""},
      {"\x1B@text", "", "\x1B@text"},
      {"\x0F\x05zz", "", "\x0F\x05zz"},  // no name change: 0F needs a byte above 20
      {"\x0FPRN-LAB" + kNul, WithCheck("\x0FPRN-LAB"), ""},
      {"\x11", WithCheck("\x11PRN-LAB"), ""},
  };
  // Job numbers run on through the cases, and the name change near the end affects the query after
  // it, so the order of the table matters.
  unsigned expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    // The count covers the bytes sent, even for transfers that are dropped or whose command bytes
    // are left out of the job.
    EXPECT_EQ(Exchange(c.sent, c.sent.size()), c.reply + Ack(c.sent.size()));
    if (!c.job.empty()) {
      ++expected;
      EXPECT_EQ(Job(expected), c.job);
      EXPECT_TRUE(HasJob(expected));
    }
    // No further job may exist, which catches a dropped transfer or a command that was spooled by
    // mistake.
    EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/" + std::to_string(expected + 1)));
  }
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/OUT/PrintServerName").substr(0, 8), "PRN-LAB\n");
}

TEST_F(SerialIntakeTest, KeyImageReplacesKeysBmpAndIsAnsweredAfterThePrintout) {
  bool printed = false;
  static bool* seen = nullptr;
  // The lambda has no captures, so it reaches the local flag through a static pointer.
  seen = &printed;
  upcalls.printKeyImage = [] { *seen = true; };
  const std::string image = "\x1B\x1B*" + std::string("BM-key-image");
  EXPECT_EQ(Exchange(image, image.size()), WithCheck("OK") + Ack(image.size()));
  EXPECT_TRUE(printed);
  // The three command bytes stay at the front of the stored image.
  EXPECT_EQ(ReadFile("keys.bmp"), image);
  EXPECT_FALSE(FileExists("temp2"));
}

TEST_F(SerialIntakeTest, NameQueryOfTheWebHelperIsNotAcknowledged) {
  line_->Send("\x11WH");
  const std::string reply = WithCheck("\x11PLOVEN-600");
  EXPECT_EQ(line_->Receive([&](const std::string& got) { return got.size() >= reply.size(); }), reply);
  // An acknowledgement would follow the reply directly, so half a second of silence shows that
  // none was sent.
  EXPECT_EQ(line_->ReceiveUntilQuiet(500ms), "");
  // The line is free for the next transfer.
  EXPECT_EQ(Exchange("\x11", 1), reply + Ack(1));
}

TEST_F(SerialIntakeTest, LongJobsArriveWholeWithOrWithoutFormFeed) {
  struct Case {
    std::size_t size;
    bool formFeed;
  };
  // 2000 bytes end inside the second block and 100 * 1024 on a block boundary. 1024 with a form
  // feed fills the first block exactly, where the form feed does not end the transfer and the
  // quiet line has to.
  const Case cases[] = {{2000, false}, {100 * 1024, true}, {100 * 1024, false}, {1024, true}};
  unsigned n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << (c.formFeed ? " with form feed" : ""));
    std::string job;
    // Steps of 7 through 26 letters (A, H, O, V, C, ...) visit each letter, and 1024 is no
    // multiple of 26, so a lost or repeated block shifts the pattern and shows up in the
    // comparison.
    for (std::size_t i = 0; i < c.size; ++i) job.push_back(static_cast<char>('A' + (i * 7) % 26));
    if (c.formFeed) job.back() = '\x0C';
    EXPECT_EQ(Exchange(job, job.size()), Ack(job.size()));
    ++n;
    EXPECT_TRUE(HasJob(n));
    EXPECT_EQ(Job(n), job);
  }
}

TEST_F(SerialIntakeTest, SettingsAreAnsweredAndInstalledWithoutTheTrailingBytes) {
  const std::string settings = ReadFile("ResidentFlash/CFG.ini");
  const std::string reply = Exchange("\x13\x13", 2);
  // Three bytes before the text, the text, one check byte, then "RECV2" and its zero.
  ASSERT_EQ(reply.size(), 3 + settings.size() + 1 + Ack(2).size());
  EXPECT_EQ(reply.substr(3, settings.size()), settings);
  // The check byte covers the three leading bytes as well as the text.
  EXPECT_EQ(static_cast<unsigned char>(reply[3 + settings.size()]),
            CheckValue(reply.substr(0, 3 + settings.size())));

  // The same text back, with two trailing bytes: nothing changes and the
  // record, less those bytes, is left as "CFG.in_".
  const std::string record = "\x13\x12xx" + settings + "\x0C\x0C";
  EXPECT_EQ(Exchange(record, record.size()), WithCheck("OK") + Ack(record.size()));
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.in_"), settings);
}

TEST_F(SerialIntakeTest, TooBigTransferIsDroppedUnansweredAndTheLineServesTheNext) {
  // 534288 bytes: past the limit by several blocks, so the thread still has data to discard after
  // it reports the error.
  line_->Send(std::string(kSerialJobLimit + 10000, 'b'));
  const auto logged = [&] {
    for (const std::string& entry : LogEntries()) {
      if (entry.find("ERR1") != std::string::npos && entry.find("Too big file") != std::string::npos)
        return true;
    }
    return false;
  };
  // Polls for up to 20 s, since a dropped transfer sends nothing to wait for.
  for (int i = 0; i < 1000 && !logged(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(logged());
  // The log entry comes before the rest is discarded and the port purged, so queries sent at first
  // may be lost.
  WaitUntilServing();
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/1"));
  EXPECT_EQ(Exchange("\x11", 1), WithCheck("\x11PLOVEN-600") + Ack(1));
}

TEST_F(SerialIntakeTest, RestartTakesTheNewSpeedAndServesTheLine) {
  Settings.baudRate = 9600;
  std::strcpy(Settings.parity, "EVEN");
  // Called from the test's own thread, so it takes the path that ends the COM1 thread and starts
  // another.
  RestartCom1();
  // Speed belongs to the terminal device, not to one descriptor, so a second descriptor sees what
  // the port was set to.
  const int fd = open(line_->devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  tcgetattr(fd, &tio);
  close(fd);
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  ce::DCB dcb;
  ASSERT_TRUE(ce::GetCommState(intake.hCOM1Port, &dcb));
  EXPECT_EQ(dcb.Parity, ce::EVENPARITY);
  WaitUntilServing();
  EXPECT_EQ(Exchange("\x11", 1), WithCheck("\x11PLOVEN-600") + Ack(1));
}

TEST(SerialSettingsTest, ParityNamesMapToParities) {
  EXPECT_EQ(ParityCode("NONE"), ce::NOPARITY);
  EXPECT_EQ(ParityCode("EVEN"), ce::EVENPARITY);
  EXPECT_EQ(ParityCode("ODD"), ce::ODDPARITY);
  EXPECT_EQ(ParityCode("MARK"), ce::MARKPARITY);
  EXPECT_EQ(ParityCode("SPACE"), ce::SPACEPARITY);
  // Names are matched by case, so lower case falls through to no parity.
  EXPECT_EQ(ParityCode("even"), ce::NOPARITY);
}

}  // namespace
}  // namespace spooler
