/*
 * Runs the serial calls against a test line that plays the far end of COM1, so that what one side
 * sends or sets can be checked at the other. The fixture opens the port before each test and
 * closes it afterwards. Settings are checked both as termios on the host and as read back through
 * the port. Reads and waits are checked with bytes sent before or during the call, with short
 * sleeps that let bytes arrive or a thread block.
 */
#include "platform/comm/comm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/comm/line_settings.h"
#include "platform/comm/testing/test_serial_line.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace ce {
namespace {

using namespace std::chrono_literals;

HANDLE OpenCom1() {
  return CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// `root` and `line` are members, so they are built before SetUp opens COM1 and outlive the
// CloseHandle in TearDown. Keep `root` declared first: members are destroyed in reverse order, the
// line before the root.
class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = OpenCom1();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  }

  // The termios of the tty as another program on the host sees it.
  termios HostTermios() const {
    // O_NOCTTY keeps the tty from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // open from waiting for a carrier.
    const int fd = open(line.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    tcgetattr(fd, &tio);
    close(fd);
    return tio;
  }

  // The write total stays at 10 ms per byte plus 1 ms; only the read side varies between tests.
  void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS t{interval, multiplier, constant, 10, 1};
    ASSERT_TRUE(SetCommTimeouts(port, &t));
  }

  // ReadFile must succeed even when the time runs out: an empty result is TRUE with a count of
  // zero. If the count were never written, 0xDEAD would give a string of 57005 bytes and fail the
  // comparison.
  std::string Read(DWORD count) {
    std::string bytes(count, '\0');
    DWORD got = 0xDEAD;
    EXPECT_TRUE(ReadFile(port, bytes.data(), count, &got, nullptr));
    bytes.resize(got);
    return bytes;
  }

  testing::TempDeviceRoot root;
  testing::TestSerialLine line;
  HANDLE port = INVALID_HANDLE_VALUE;
};

// The second open must fail while the fixture's handle is held. The reopened handle goes back into
// `port`, so TearDown closes it.
TEST_F(CommTest, PortIsHeldByOneOpenAtATime) {
  EXPECT_EQ(OpenCom1(), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(port));
  port = OpenCom1();
  EXPECT_NE(port, INVALID_HANDLE_VALUE);
}

// Uses no fixture: there is a device root but no line behind COM1, so the open itself has to fail.
TEST(CommWithoutLineTest, MissingTtyIsNoPort) {
  testing::TempDeviceRoot root;
  EXPECT_EQ(OpenCom1(), INVALID_HANDLE_VALUE);
  DCB dcb;
  EXPECT_FALSE(GetCommState(INVALID_HANDLE_VALUE, &dcb));
}

// One row of settings with the termios values they must turn into.
struct Framing {
  DWORD baud;
  BYTE size;
  BYTE parity;
  BYTE stopBits;
  speed_t speed;
  tcflag_t cflags;  // expected among CSIZE, CSTOPB, PARENB, PARODD, CMSPAR
};

TEST_F(CommTest, FramingReachesTheTtyAndReadsBack) {
  // Mark and space parity both need CMSPAR; PARODD then picks mark, and its absence picks space.
  const Framing cases[] = {
      {9600, 8, NOPARITY, ONESTOPBIT, B9600, CS8},
      {19200, 7, EVENPARITY, ONESTOPBIT, B19200, CS7 | PARENB},
      {115200, 8, ODDPARITY, TWOSTOPBITS, B115200, CS8 | PARENB | PARODD | CSTOPB},
      {4800, 8, MARKPARITY, ONESTOPBIT, B4800, CS8 | PARENB | PARODD | CMSPAR},
      {57600, 6, SPACEPARITY, TWOSTOPBITS, B57600, CS6 | PARENB | CMSPAR | CSTOPB},
      // One and a half stop bits: the UART's "two" with five data bits.
      {1200, 5, NOPARITY, ONE5STOPBITS, B1200, CS5 | CSTOPB},
  };
  for (const Framing& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.baud << " " << int{c.size} << " parity " << int{c.parity}
                                      << " stop " << int{c.stopBits});
    DCB dcb;
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    ASSERT_TRUE(SetCommState(port, &dcb));
    // What a tty would take; a pty keeps the speed and the stop bits of it
    // and always shows eight data bits without parity.
    termios wanted{};
    // The translation is called directly because the pty cannot show all of its result.
    ASSERT_TRUE(host::TermiosFromDcb(dcb, &wanted));
    EXPECT_EQ(wanted.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.cflags);
    const termios tio = HostTermios();
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & CSTOPB, c.cflags & CSTOPB);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    // Converts back from `wanted`, not from the pty's termios, which has lost the data bits and
    // the parity.
    DCB fromTty = dcb;
    host::DcbFromTermios(wanted, &fromTty);
    EXPECT_EQ(fromTty.Parity, c.parity);
    EXPECT_EQ(fromTty.StopBits, c.stopBits);
    EXPECT_EQ(fromTty.ByteSize, c.size);
    // The pty shows eight bits without parity, yet the port must return the size and parity that
    // were set, so it cannot take them from the tty alone here.
    DCB back;
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.BaudRate, c.baud);
    EXPECT_EQ(back.ByteSize, c.size);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.StopBits, c.stopBits);
  }
}

TEST_F(CommTest, FramingNoTtyTakesIsRefusedAndChangesNothing) {
  DCB good;
  ASSERT_TRUE(GetCommState(port, &good));
  // A known accepted speed, so that the check after each refusal has a definite value to find.
  good.BaudRate = 38400;
  ASSERT_TRUE(SetCommState(port, &good));
  struct Bad {
    const char* what;
    void (*spoil)(DCB&);
  };
  const Bad cases[] = {
      {"unknown speed", [](DCB& d) { d.BaudRate = 12345; }},
      {"nine data bits", [](DCB& d) { d.ByteSize = 9; }},
      {"four data bits", [](DCB& d) { d.ByteSize = 4; }},
      {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
      {"2 stop bits with 5 data bits", [](DCB& d) { d.ByteSize = 5, d.StopBits = TWOSTOPBITS; }},
      {"parity code 5", [](DCB& d) { d.Parity = 5; }},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case spoils a fresh copy, so one bad value never carries over into the next case.
    DCB bad = good;
    c.spoil(bad);
    // Cleared first, so the error code read below must come from this call.
    SetLastError(0);
    EXPECT_FALSE(SetCommState(port, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const termios tio = HostTermios();
    EXPECT_EQ(cfgetospeed(&tio), B38400);
  }
}

TEST_F(CommTest, FlowControlIsRecordedOnThePty) {
  DCB dcb;
  ASSERT_TRUE(GetCommState(port, &dcb));
  // termios has one flag, CRTSCTS, for both directions, so CTS output flow and the RTS handshake
  // are switched on together here and off together below.
  dcb.fOutxCtsFlow = 1;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  ASSERT_TRUE(SetCommState(port, &dcb));
  EXPECT_NE(HostTermios().c_cflag & CRTSCTS, 0u);

  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fOutX = 1;
  dcb.fInX = 1;
  ASSERT_TRUE(SetCommState(port, &dcb));
  const termios tio = HostTermios();
  // IXON governs output and IXOFF input; both must be set while the hardware flag is gone.
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  DCB back;
  ASSERT_TRUE(GetCommState(port, &back));
  EXPECT_EQ(back.fDtrControl, DTR_CONTROL_DISABLE);  // kept: a pty has no DTR line
  EXPECT_EQ(back.fOutX, 1u);
  // The escape call must also update the control block: DTR goes from disabled to enabled without
  // a SetCommState.
  EXPECT_TRUE(EscapeCommFunction(port, SETDTR));
  ASSERT_TRUE(GetCommState(port, &back));
  EXPECT_EQ(back.fDtrControl, DTR_CONTROL_ENABLE);
  // 77 is none of the declared function codes, so the call must fail.
  EXPECT_FALSE(EscapeCommFunction(port, 77));
}

TEST_F(CommTest, ReadEndsAtAPauseOrTheTotalTime) {
  SetTimeouts(100, 1, 1);
  // Nothing on the line: the total time (1 ms × 16 + 1 ms) passes.
  EXPECT_EQ(Read(16), "");
  line.Send("abc");
  EXPECT_EQ(Read(16), "abc");  // the pause after "abc" ends it
  line.Send("0123456789");
  EXPECT_EQ(Read(4), "0123");  // the count ends it
  // The six bytes that the four-byte read left behind are still queued, in order.
  EXPECT_EQ(Read(100), "456789");
  // At once: what waits, nothing more.
  SetTimeouts(MAXDWORD, 0, 0);
  EXPECT_EQ(Read(8), "");
  line.Send("x");
  // A read that returns at once cannot wait for the byte, so it gets time to arrive first.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Read(8), "x");
}

TEST_F(CommTest, WriteReachesTheLine) {
  SetTimeouts(100, 1, 1);
  // The explicit length keeps the trailing zero byte: six characters plus one make 7. Built from
  // the literal alone, the string would stop at the zero.
  const std::string reply("RECV20\0", 7);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(port, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr));
  EXPECT_EQ(written, reply.size());
  // The condition holds once seven bytes have come; the comparison then checks their content, zero
  // byte included.
  EXPECT_EQ(line.Receive([&](const std::string& s) { return s.size() >= reply.size(); }), reply);
}

TEST_F(CommTest, WaitSeesBytesThatCameBeforeIt) {
  DWORD events = 0xDEAD;
  EXPECT_FALSE(WaitCommEvent(port, &events, nullptr));  // no mask yet
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  line.Send("z");
  // Lets the byte arrive before the wait starts, so the wait must notice input already there
  // rather than a new arrival.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(WaitCommEvent(port, &events, nullptr));
  EXPECT_EQ(events, EV_RXCHAR);
  COMSTAT status{};
  DWORD errors = 0xDEAD;
  ASSERT_TRUE(ClearCommError(port, &errors, &status));
  EXPECT_EQ(errors, 0u);
  // The wait only reports the byte and does not consume it, so one byte is still queued until the
  // purge.
  EXPECT_EQ(status.cbInQue, 1u);
  ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));
  ASSERT_TRUE(ClearCommError(port, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 0u);
}

// Thread body that hands the event mask back as the thread's exit code, where the test can read
// it. 0xDEAD would show that the call never wrote `events`.
DWORD WaitOnce(void* parameter) {
  DWORD events = 0xDEAD;
  WaitCommEvent(static_cast<HANDLE>(parameter), &events, nullptr);
  return events;
}

TEST_F(CommTest, BlockedWaitEndsByAByteAMaskChangeOrTermination) {
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  enum class Wake { Byte, MaskChange, Terminate };
  // The exit code tells how the wait ended: 1 for the byte event, 0 for the changed mask, and 3
  // given by TerminateThread instead of WaitOnce.
  const struct {
    Wake wake;
    DWORD exitCode;
  } cases[] = {{Wake::Byte, EV_RXCHAR}, {Wake::MaskChange, 0}, {Wake::Terminate, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.wake));
    // The wait leaves its byte in the queue. Without this purge the "q" of the first case would
    // end the second wait at once.
    ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
    HANDLE thread = CreateThread(nullptr, 0, WaitOnce, port, 0, nullptr);
    // Gives the thread time to reach the wait; the exit code below then proves that it is blocked.
    std::this_thread::sleep_for(100ms);
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, STILL_ACTIVE);  // it waits
    switch (c.wake) {
      case Wake::Byte:
        line.Send("q");
        break;
      case Wake::MaskChange:
        // The same mask is set again on purpose: the call itself must wake the waiter, even when
        // the value does not change.
        SetCommMask(port, EV_RXCHAR);
        break;
      case Wake::Terminate:
        TerminateThread(thread, 3);
        break;
    }
    // The 10-second limit turns a wait that never ends into a failure instead of a hang. The exit
    // code is final only after this.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, c.exitCode);
    CloseHandle(thread);
  }
  // The port still works after a wait was ended by force.
  line.Send("r");
  DWORD events = 0;
  // The mask is still EV_RXCHAR from the loop. Anything the terminated thread had left locked in
  // the port could block this call.
  ASSERT_TRUE(WaitCommEvent(port, &events, nullptr));
  EXPECT_EQ(events, EV_RXCHAR);
}

}  // namespace
}  // namespace ce
