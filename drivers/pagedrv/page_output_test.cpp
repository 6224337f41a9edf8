/*
 * Runs HandleEscape and PortContext against a RecordingPrinter, which keeps the bytes of each send
 * and hands out replies queued beforehand. What goes out is cut into 128-byte blocks: a command
 * letter, a payload, then zeros. Two blocks fill the send buffer, so the tests look both at what
 * was sent and at what still waits in FillCount. Sending, failing and replying are steered through
 * the printer's public fields, which have to be set before the call they should affect. The
 * fixture opens the port first, and outputs are prefilled with 0xEE so that a byte the driver left
 * alone can be told from one it wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "drivers/pagedrv/page_escapes.h"
#include "drivers/pagedrv/pagedrv_escapes.h"
#include "drivers/pagedrv/port_context.h"
#include "drivers/pagedrv/recording_printer.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace pagedrv {
namespace {

class PageOutputTest : public ::testing::Test {
 protected:
  // The page is 576 by 576 dots at one bit each, so a line is 576 / 8 = 72 bytes. A failed
  // assertion here keeps the test body from running on a port that is not open.
  void SetUp() override {
    ASSERT_TRUE(port.AllocateBuffers(576, 576, false, false));
    ASSERT_TRUE(port.Open(u"LPT1:"));
  }

  // The code converts to ULONG on the way into HandleEscape, so -1 arrives as 0xFFFFFFFF.
  ce::ULONG Escape(int code, ce::ULONG inSize = 0, const void* in = nullptr, ce::ULONG outSize = 0,
                   void* out = nullptr) {
    return HandleEscape(port, code, inSize, in, outSize, out);
  }

  // The drivers' debug text goes to this root's debug log.
  ce::testing::TempDeviceRoot root;
  RecordingPrinter printer;
  // Declared after the printer it is given, so it is constructed later and destroyed first;
  // swapping the two would hand it a printer that does not exist yet.
  PortContext port{printer};
};

TEST_F(PageOutputTest, OpenAsksForThePortInfoOnce) {
  EXPECT_EQ(printer.openedPort, u"LPT1:");
  EXPECT_EQ(printer.infoLevel, 2u);
  EXPECT_EQ(printer.infoSize, 4u);
  // Opening again closes the first port, flushing what waits.
  port.SendPageHeader();
  // One header fills half of the send buffer and would still be waiting, so the "A" can reach the
  // printer only through the flush that reopening causes.
  ASSERT_TRUE(port.Open(u"LPT1:"));
  EXPECT_EQ(printer.closes, 1);
  EXPECT_EQ(printer.Letters(), "A");
}

TEST_F(PageOutputTest, RefusedOpenLeavesNoPort) {
  printer.refuseOpen = true;
  EXPECT_FALSE(port.Open(u"LPT1:"));
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(PageOutputTest, LinesAreComplementedAndPaddedIntoBlocks) {
  std::uint8_t line[72];
  std::fill(std::begin(line), std::end(line), 0xFF);
  line[0] = 0x7F;  // leftmost pixel black
  line[71] = 0x00;
  port.SendPageHeader();
  port.SendLine(line);
  port.Flush();
  ASSERT_EQ(printer.Letters(), "AB");
  auto header = printer.BlockAt(0);
  // The width goes low byte first: 576 is 0x0240, giving 0x40 and then 0x02.
  EXPECT_EQ(header[1], 576 & 0xFF);
  EXPECT_EQ(header[2], 576 >> 8);
  EXPECT_TRUE(std::all_of(header.begin() + 3, header.end(), [](ce::BYTE b) { return b == 0; }));
  auto block = printer.BlockAt(1);
  // Line byte i lands complemented at block[1 + i]: 0x7F becomes 0x80 and the last byte, 0x00,
  // becomes 0xFF at index 72. The remaining 55 bytes of the block are zero.
  EXPECT_EQ(block[1], 0x80);
  EXPECT_EQ(block[2], 0x00);
  EXPECT_EQ(block[72], 0xFF);
  EXPECT_TRUE(std::all_of(block.begin() + 73, block.end(), [](ce::BYTE b) { return b == 0; }));
}

TEST_F(PageOutputTest, TwoBlocksFillTheBufferAndTheThirdSendsThem) {
  std::uint8_t white[72];
  std::fill(std::begin(white), std::end(white), 0xFF);
  port.SendLine(white);
  port.SendLine(white);
  EXPECT_TRUE(printer.sends.empty()) << "two blocks wait in the send buffer";
  // The buffer already holds 2 * 128 = 256 bytes, so this append first sends them in one piece and
  // then stores its own block, leaving 128 waiting.
  port.SendLine(white);
  EXPECT_EQ(printer.SendSizes(), (std::vector<std::size_t>{256}));
  EXPECT_EQ(port.FillCount(), 128u);
}

TEST_F(PageOutputTest, StartPrintGoesOutBehindTheBufferedLines) {
  struct Case {
    int lines;
    std::vector<std::size_t> sends;
  };
  // With no line the command leaves alone, and with one line both blocks share a 256-byte send.
  // With two lines the buffer is full, so the lines go first and the command follows in a send of
  // its own. Each case gets a fresh printer and port, hiding the fixture's.
  for (const Case& c : {Case{0, {128}}, Case{1, {256}}, Case{2, {256, 128}}}) {
    RecordingPrinter printer;
    PortContext port(printer);
    port.AllocateBuffers(576, 576, false, false);
    port.Open(u"LPT1:");
    std::uint8_t white[72];
    std::fill(std::begin(white), std::end(white), 0xFF);
    for (int i = 0; i < c.lines; ++i) port.SendLine(white);
    std::uint8_t out[16];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(HandleEscape(port, START_PRINT, 0, nullptr, 4, out), 1u);
    EXPECT_EQ(printer.SendSizes(), c.sends) << c.lines << " lines";
    EXPECT_EQ(printer.Letters().back(), 'D');
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0xEE) << "START_PRINT writes no more than the output size";
  }
}

TEST_F(PageOutputTest, FailedSendDropsTheBufferAndReportsIt) {
  std::uint8_t white[72];
  std::fill(std::begin(white), std::end(white), 0xFF);
  port.SendLine(white);
  port.SendLine(white);
  printer.failSends = true;
  // The failed flush still empties the buffer: the two old blocks are lost, and the third line is
  // stored in the freed space.
  EXPECT_FALSE(port.SendLine(white)) << "the flush inside the append failed";
  EXPECT_EQ(port.FillCount(), 128u) << "the new block still went into the buffer";
  // The command joins the waiting line and the flush fails again. Both blocks are dropped, yet the
  // result is 1, so a caller cannot learn from it whether the printer got the command.
  EXPECT_EQ(Escape(PULSE_OUTPUT), 1u) << "an only-sending escape succeeds whatever the port says";
  EXPECT_EQ(port.FillCount(), 0u);
}

TEST_F(PageOutputTest, CommandEscapesBecomeTheirBlocks) {
  struct Case {
    int code;
    std::vector<std::uint8_t> input;
    char letter;
    std::vector<std::uint8_t> payload;
  };
  // The cut modes take no input; their payload byte, 0 or 1, follows from the escape code alone.
  const Case cases[] = {
      {CUT_MODE_1, {}, 'P', {0}},   {CUT_MODE_2, {}, 'Q', {1}},
      {PULSE_OUTPUT, {}, 'R', {}},  {QUEUE_INDICATORS, {1, 3}, 'S', {1, 3}},
      {QUEUE_SOUND, {2}, 'T', {2}}, {SET_INDICATORS, {2, 1}, 'V', {2, 1}},
      {SOUND, {3}, 'Y', {3}},
  };
  for (const Case& c : cases) {
    printer.sends.clear();
    std::vector<std::uint8_t> input = c.input;
    input.resize(8, 0x5A);  // bytes beyond the escape's record must not be sent
    // The size passed is that of the record, not of the 8-byte vector, so a 0x5A in the block
    // would mean the driver read past it.
    EXPECT_EQ(Escape(c.code, static_cast<ce::ULONG>(c.input.size()), input.data()), 1u) << c.code;
    ASSERT_EQ(printer.sends.size(), 1u) << c.code;
    auto block = printer.BlockAt(0);
    EXPECT_EQ(block[0], c.letter);
    for (std::size_t i = 0; i < c.payload.size(); ++i) EXPECT_EQ(block[1 + i], c.payload[i]) << c.code;
    EXPECT_TRUE(std::all_of(block.begin() + 1 + c.payload.size(), block.end(), [](ce::BYTE b) {
      return b == 0;
    })) << c.code;
  }
}

TEST_F(PageOutputTest, ShortOrMissingInputIsRefusedAndSendsNothing) {
  struct Case {
    int code;
    ce::ULONG inSize;
  };
  std::uint8_t input[32] = {};
  // Each size is below the escape's record, for example 15 of 16 bytes for SET_SETUP or 3 of 4 for
  // SET_PAGE_LENGTH.
  for (Case c : {Case{QUEUE_INDICATORS, 1}, Case{SET_INDICATORS, 0}, Case{QUEUE_SOUND, 0}, Case{SOUND, 0},
                 Case{SET_SETUP, 15}, Case{SET_PAGE_LENGTH, 3}}) {
    printer.sends.clear();
    EXPECT_EQ(Escape(c.code, c.inSize, input), 0u) << c.code;
    // A size of 64 would be enough for each record, so here the null pointer alone causes the
    // refusal.
    EXPECT_EQ(Escape(c.code, 64, nullptr), 0u) << c.code;
    EXPECT_TRUE(printer.sends.empty()) << c.code;
  }
  // The input is all zeros, so a short SET_PAGE_LENGTH that was accepted would have left the limit
  // at 0.
  EXPECT_EQ(port.PageLineLimit(), 576u);
}

TEST_F(PageOutputTest, PageLengthIsCappedAtTheDevicePage) {
  struct Case {
    std::uint32_t value;
    std::uint32_t limit;
  };
  // The limit is the smaller of the value and 576. Zero is kept as zero and does not mean "no
  // limit", and 0xFFFFFFFF must be compared unsigned to end at 576.
  for (Case c : {Case{1000, 576}, Case{0, 0}, Case{100, 100}, Case{576, 576}, Case{0xFFFFFFFF, 576}}) {
    EXPECT_EQ(Escape(SET_PAGE_LENGTH, 4, &c.value), 1u);
    EXPECT_EQ(port.PageLineLimit(), c.limit) << c.value;
  }
  EXPECT_TRUE(printer.sends.empty());
}

TEST_F(PageOutputTest, GetStatusCopiesTheStateUpToTheOutputSize) {
  const std::vector<std::uint8_t> state = {3, 1, 0x08, 0, 200, 100, 0, 0};
  struct Case {
    ce::ULONG outSize;
    std::size_t copied;
  };
  // The copy is the smaller of the output size and the 8-byte state; with room for 20, byte 8 must
  // still be 0xEE.
  for (Case c : {Case{8, 8}, Case{4, 4}, Case{20, 8}}) {
    printer.replies.push_back(state);
    std::uint8_t out[24];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(Escape(GET_STATUS, 0, nullptr, c.outSize, out), 1u);
    EXPECT_TRUE(std::equal(out, out + c.copied, state.begin()));
    EXPECT_EQ(out[c.copied], 0xEE) << c.outSize;
  }
  EXPECT_EQ(printer.Letters(), "EEE");
}

TEST_F(PageOutputTest, ShortReadBackFailsAndLeavesTheOutputAlone) {
  for (int code : {GET_STATUS, GET_SETUP}) {
    // Four bytes are too few for either the 8-byte state or the 16-byte setup. The first call uses
    // the reply up, so the second finds none.
    printer.replies.push_back({1, 2, 3, 4});
    std::uint8_t out[28];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(Escape(code, 0, nullptr, sizeof(out), out), 0u) << code;
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](std::uint8_t b) { return b == 0xEE; }))
        << code;
    EXPECT_EQ(Escape(code, 0, nullptr, sizeof(out), out), 0u) << "no reply at all";
  }
}

TEST_F(PageOutputTest, ReadBackWhoseRequestWasNotDeliveredFails) {
  // The port still holds an older reply; it must not be taken for the answer.
  printer.failSends = true;
  for (int code : {GET_STATUS, GET_SETUP}) {
    // Sixteen bytes would satisfy either read-back, so a result of 0 can come only from the failed
    // request.
    printer.replies.push_back(std::vector<std::uint8_t>(16, 0x42));
    std::uint8_t out[28];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(Escape(code, 0, nullptr, sizeof(out), out), 0u) << code;
    EXPECT_EQ(out[0], 0xEE) << code;
    printer.replies.clear();
  }
}

TEST_F(PageOutputTest, SetupRecordIsSpreadAndGatheredAgain) {
  // On the wire the setup is 16 packed bytes: 0xE8 0x03 0 0 is 1000 low byte first, and each
  // reserved value and the feed flag takes one byte. In the escape's record those single bytes
  // widen, which spreads it over 28.
  const std::vector<std::uint8_t> setup = {0xE8, 0x03, 0, 0, 1, 2, 0xA1, 0xB2, 1, 9, 8, 7, 6, 5, 4, 3};
  printer.replies.push_back(setup);
  std::uint8_t record[32];
  std::fill(std::begin(record), std::end(record), 0xEE);
  ASSERT_EQ(Escape(GET_SETUP, 0, nullptr, 28, record), 1u);
  EscSetup e;
  std::memcpy(&e, record, sizeof(e));
  EXPECT_EQ(e.pulseTime, 1000u);
  EXPECT_EQ(e.pulseMode, 1);
  EXPECT_EQ(e.burnIndex, 2);
  EXPECT_EQ(record[6], 0);
  EXPECT_EQ(record[7], 0);
  EXPECT_EQ(e.reservedA, 0xA1u);
  EXPECT_EQ(e.reservedB, 0xB2u);
  EXPECT_EQ(e.feedEnable, 1u);
  EXPECT_EQ(e.reservedC[0], 9);
  EXPECT_EQ(e.reservedC[6], 3);
  EXPECT_EQ(record[27], 0);
  EXPECT_EQ(record[28], 0xEE);

  // The spooler's way: 16 bytes read, the burn index changed, 16 bytes back.
  printer.sends.clear();
  record[5] = 3;
  // Sixteen bytes end before the feed flag and reservedC, so wire bytes 8 to 15 go out as zeros
  // and not as the values read earlier.
  ASSERT_EQ(Escape(SET_SETUP, 16, record), 1u);
  auto block = printer.BlockAt(0);
  EXPECT_EQ(block[0], 'W');
  const std::vector<std::uint8_t> expected = {0xE8, 0x03, 0, 0, 1, 3, 0xA1, 0xB2, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin() + 1));

  printer.sends.clear();
  ASSERT_EQ(Escape(SET_SETUP, 28, record), 1u);
  block = printer.BlockAt(0);
  EXPECT_EQ(block[1 + 8], 1) << "a full record carries feed enable";
  EXPECT_EQ(block[1 + 15], 3);
}

TEST_F(PageOutputTest, GetSetupCopiesUpToTheOutputSize) {
  printer.replies.push_back({0xE8, 0x03, 0, 0, 1, 2, 0xA1, 0xB2, 1, 9, 8, 7, 6, 5, 4, 3});
  std::uint8_t out[20];
  std::fill(std::begin(out), std::end(out), 0xEE);
  ASSERT_EQ(Escape(GET_SETUP, 0, nullptr, 16, out), 1u);
  EXPECT_EQ(out[8], 0xA1);
  EXPECT_EQ(out[12], 0xB2);
  EXPECT_EQ(out[15], 0);
  EXPECT_EQ(out[16], 0xEE);
}

TEST_F(PageOutputTest, UnknownEscapeIsInvalidFunction) {
  for (int code : {GET_STATUS + 1, 10000, 0, 10090, -1}) {
    // Cleared each round, so an error left by the previous code cannot pass for this one's.
    ce::SetLastError(0);
    EXPECT_EQ(Escape(code), 0u) << code;
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_FUNCTION);
  }
  EXPECT_TRUE(printer.sends.empty());
}

}  // namespace
}  // namespace pagedrv
