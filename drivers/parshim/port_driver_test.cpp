/*
 * Drives PortDriver directly against a RecordingEngine, without the spooler thread: a test writes
 * blocks, calls DrainRing itself where needed, and checks what the engine recorded and what is
 * left in the ring. The engine can be told to fail a control code, refuse batches or report chosen
 * queue levels, which makes the waiting and resending paths repeatable. The last two tests
 * exercise PortRing alone, one of them with a second thread.
 */
#include "drivers/parshim/port_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "drivers/parshim/recording_engine.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace parshim {
namespace {

// Payload bytes that are not given stay zero. The list must fit behind the letter, because the
// copy does not check its length.
std::vector<std::uint8_t> Block(std::uint8_t letter, std::initializer_list<std::uint8_t> payload = {}) {
  std::vector<std::uint8_t> block(kBlockSize, 0);
  block[0] = letter;
  std::copy(payload.begin(), payload.end(), block.begin() + 1);
  return block;
}

std::vector<std::uint8_t> LineBlock(std::uint8_t fill) {
  std::vector<std::uint8_t> block(kBlockSize, 0);
  block[0] = BLK_LINE;
  std::fill(block.begin() + 1, block.begin() + 1 + kBlockPayloadSize, fill);
  return block;
}

// Joins the blocks so that they arrive in a single Write, which is what shows where in a stream
// the driver stops.
std::vector<std::uint8_t> Stream(std::initializer_list<std::vector<std::uint8_t>> blocks) {
  std::vector<std::uint8_t> out;
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Member order matters: port uses the engine and the counter, so both are declared before it and
// destroyed after it.
class PortDriverTest : public ::testing::Test {
 protected:
  ce::DWORD Write(const std::vector<std::uint8_t>& bytes) {
    return port.Write(bytes.data(), static_cast<ce::DWORD>(bytes.size()));
  }

  // The drivers' debug text goes to this root's debug log.
  ce::testing::TempDeviceRoot root;
  RecordingEngine engine;
  int startPrints = 0;
  // The callback only counts, so a print block drains nothing by itself here.
  PortDriver port{engine, [this] { ++startPrints; }};
};

TEST_F(PortDriverTest, ConsumesWholeBlocksOnly) {
  struct Case {
    std::size_t length;
    ce::DWORD consumed;
  };
  for (Case c : {Case{0, 0}, Case{127, 0}, Case{128, 128}, Case{300, 256}, Case{512, 512}}) {
    std::vector<std::uint8_t> bytes(c.length, 0);
    // Marks each block start, including that of a trailing partial block. For length 300 these are
    // offsets 0, 128 and 256, and the last has only 44 bytes behind it.
    for (std::size_t i = 0; i < c.length; i += kBlockSize) bytes[i] = BLK_LINE;
    EXPECT_EQ(Write(bytes), c.consumed) << "length " << c.length;
  }
  // 1 + 2 + 4 lines, the partial blocks neither stored nor counted.
  EXPECT_EQ(port.Ring().Count(), 7u);
  EXPECT_EQ(port.Write(nullptr, 256), 0u);
}

// The page header and the print block count as consumed but take no slot, so four blocks lead to a
// batch of two.
TEST_F(PortDriverTest, PrintBlockHandsLinesToEngineInOneBatch) {
  EXPECT_EQ(
      Write(Stream({Block(BLK_PAGE, {0x40, 0x02}), LineBlock(0x11), LineBlock(0x22), Block(BLK_PRINT)})),
      4 * kBlockSize);
  EXPECT_EQ(startPrints, 1);
  EXPECT_TRUE(engine.slots.empty()) << "lines wait in the ring until SpoolerThread runs";
  port.DrainRing();
  ASSERT_EQ(engine.batches, (std::vector<std::size_t>{2}));
  EXPECT_EQ(engine.slots[0].kind, SLOT_LINE);
  EXPECT_EQ(engine.slots[0].payload[0], 0x11);
  // Byte 71 is the last of the 72 payload bytes, so the whole line was carried over.
  EXPECT_EQ(engine.slots[0].payload[71], 0x11);
  EXPECT_EQ(engine.slots[1].payload[0], 0x22);
  EXPECT_EQ(port.Ring().Count(), 0u);
}

// The first batch is full, so DrainRing looks again; the second holds 5, fewer than 20, and ends
// the loop.
TEST_F(PortDriverTest, LongRunGoesOutInBatchesOfTwentyInOrder) {
  std::vector<std::uint8_t> stream;
  for (int i = 0; i < 25; ++i) {
    auto line = LineBlock(static_cast<std::uint8_t>(i));
    stream.insert(stream.end(), line.begin(), line.end());
  }
  Write(stream);
  port.DrainRing();
  ASSERT_EQ(engine.batches, (std::vector<std::size_t>{20, 5}));
  for (int i = 0; i < 25; ++i) EXPECT_EQ(engine.slots[i].payload[5], i);
  // The input length counts the count byte and 73 bytes per slot.
  EXPECT_EQ(engine.calls.back().inSize, 1 + 5 * sizeof(RTT_SLOT));
}

// Cuts, pulses, outputs and tunes share the ring with the lines, so each must come out between the
// two lines it was written between. Both cut letters give the same slot kind and differ only in
// payload.
TEST_F(PortDriverTest, QueuedCommandsKeepTheirPlaceAmongLines) {
  struct Case {
    std::vector<std::uint8_t> block;
    std::uint8_t kind;
    std::uint8_t payload0;
    std::uint8_t payload1;
  };
  const Case cases[] = {
      {Block(BLK_CUT, {0}), SLOT_CUT, 0, 0},   {Block(BLK_CUT_2, {1}), SLOT_CUT, 1, 0},
      {Block(BLK_PULSE), SLOT_PULSE, 0, 0},    {Block(BLK_OUTPUTS, {2, 1}), SLOT_OUTPUTS, 2, 1},
      {Block(BLK_TUNE, {3}), SLOT_TUNE, 3, 0},
  };
  for (const Case& c : cases) {
    // A fresh engine and port for each case keep the slot indexes below starting at 0.
    RecordingEngine engine;
    auto port = std::make_unique<PortDriver>(engine, [] {});
    auto stream = Stream({LineBlock(0xAA), c.block, LineBlock(0xBB)});
    ASSERT_EQ(port->Write(stream.data(), static_cast<ce::DWORD>(stream.size())), 3 * kBlockSize);
    port->DrainRing();
    ASSERT_EQ(engine.slots.size(), 3u);
    EXPECT_EQ(engine.slots[0].payload[0], 0xAA);
    EXPECT_EQ(engine.slots[1].kind, c.kind) << "letter " << c.block[0];
    EXPECT_EQ(engine.slots[1].payload[0], c.payload0);
    EXPECT_EQ(engine.slots[1].payload[1], c.payload1);
    EXPECT_EQ(engine.slots[2].payload[0], 0xBB);
  }
}

TEST_F(PortDriverTest, PageHeaderAndUnknownLettersAreIgnored) {
  auto stream = Stream({Block(BLK_PAGE, {0x40, 0x02}), Block('Z'), Block(0x00), Block(0xFF), Block('U')});
  EXPECT_EQ(Write(stream), 5 * kBlockSize);
  EXPECT_EQ(port.Ring().Count(), 0u);
  // The port is never opened in this test, so not even a reset call is expected.
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(PortDriverTest, ResetBlockDropsLinesNotYetHandedOver) {
  Write(Stream({LineBlock(1), LineBlock(2), Block(BLK_RESET), LineBlock(3)}));
  port.DrainRing();
  ASSERT_EQ(engine.slots.size(), 1u);
  EXPECT_EQ(engine.slots[0].payload[0], 3);
}

// The ring holds one slot fewer than kSlots, and a full ring must not overwrite lines that are
// still waiting.
TEST_F(PortDriverTest, FullRingRefusesTheBlockSoTheWriterSendsItAgain) {
  const std::size_t capacity = PortRing::kSlots - 1;
  auto line = LineBlock(0x55);
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(Write(line), kBlockSize) << i;
  EXPECT_EQ(port.Ring().Count(), capacity);
  // Two immediate blocks go through, the line behind them is refused.
  auto stream = Stream({Block(BLK_PAGE), Block(BLK_TUNE_NOW, {1}), LineBlock(0x66), LineBlock(0x77)});
  // The tune has already been played and is counted as consumed, so a writer that resends from
  // this offset does not play it twice.
  EXPECT_EQ(Write(stream), 2 * kBlockSize);
  EXPECT_EQ(port.Ring().Count(), capacity);
  port.DrainRing();
  EXPECT_EQ(engine.slots.size(), capacity);
  // Once drained, the ring accepts the line it refused before.
  EXPECT_EQ(Write(LineBlock(0x66)), kBlockSize);
}

// Before any read-back block the pending reply is the state, all zeros. The 0xEE fill shows that
// nothing is written past the reply's own length.
TEST_F(PortDriverTest, ReadReturnsThePendingReply) {
  std::uint8_t buffer[20];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(port.Read(buffer, sizeof(buffer)), 8u) << "state at load";
  EXPECT_TRUE(std::all_of(buffer, buffer + 8, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(buffer[8], 0xEE);

  for (int i = 0; i < 16; ++i) engine.setup[i] = static_cast<std::uint8_t>(0x10 + i);
  Write(Block(BLK_GET_SETUP));
  // The second pass checks that reading leaves the reply pending.
  for (int repeat = 0; repeat < 2; ++repeat) {
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    ASSERT_EQ(port.Read(buffer, sizeof(buffer)), 16u);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[15], 0x1F);
    EXPECT_EQ(buffer[16], 0xEE);
  }

  engine.state[0] = 7;
  Write(Block(BLK_GETSTATE));
  ASSERT_EQ(port.Read(buffer, sizeof(buffer)), 8u);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[2], 0x08);
}

// 15 is one byte short of the setup reply. The buffer must stay untouched, as a partial copy would
// look like a valid reply.
TEST_F(PortDriverTest, ReadRefusesABufferShorterThanTheReply) {
  Write(Block(BLK_GET_SETUP));
  std::uint8_t buffer[16 + 4];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(port.Read(buffer, 15), 0u);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](std::uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(port.Read(nullptr, 64), 0u);
}

TEST_F(PortDriverTest, OnlyOneOpenAndReopenStartsEmpty) {
  ASSERT_TRUE(port.Open());
  // The refused second open below must not add a reset, so the count is 2 after the reopen, not 3.
  EXPECT_EQ(engine.CountOf(IOCTL_RTT_RESET), 1u);
  EXPECT_FALSE(port.Open());
  Write(LineBlock(1));
  port.Close();
  EXPECT_EQ(port.Ring().Count(), 1u) << "closing leaves the ring as it is";
  EXPECT_TRUE(port.Open());
  EXPECT_EQ(port.Ring().Count(), 0u);
  EXPECT_EQ(engine.CountOf(IOCTL_RTT_RESET), 2u);
}

// Open reports only whether the port was free, not whether the engine answered.
TEST_F(PortDriverTest, OpenSucceedsWhenTheEngineResetFails) {
  engine.failing[IOCTL_RTT_RESET] = true;
  EXPECT_TRUE(port.Open());
}

// Each command passes on only the bytes it needs from its block: 2 for outputs, 16 for setup and 1
// for a tune. No print block or drain is involved.
TEST_F(PortDriverTest, ImmediateCommandsGoStraightToTheEngine) {
  std::vector<std::uint8_t> setupBlock(kBlockSize, 0);
  setupBlock[0] = BLK_SET_SETUP;
  for (int i = 0; i < 16; ++i) setupBlock[1 + i] = static_cast<std::uint8_t>(i + 1);
  Write(Stream({Block(BLK_OUTPUTS_NOW, {1, 3}), setupBlock, Block(BLK_TUNE_NOW, {2})}));
  ASSERT_EQ(engine.calls.size(), 3u);
  EXPECT_EQ(engine.calls[0].code, IOCTL_RTT_SET_OUTPUTS);
  EXPECT_EQ(engine.calls[0].in, (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(engine.calls[1].code, IOCTL_RTT_SET_SETUP);
  ASSERT_EQ(engine.calls[1].in.size(), 16u);
  EXPECT_EQ(engine.calls[1].in[15], 16);
  EXPECT_EQ(engine.calls[2].code, IOCTL_RTT_PLAY_TUNE);
  EXPECT_EQ(engine.calls[2].in, (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(port.Ring().Count(), 0u);
}

// The write must end exactly before the failing block: 128 bytes consumed, the first line stored
// and the second never reached.
TEST_F(PortDriverTest, FailedEngineCallEndsTheWriteBeforeItsBlock) {
  struct Case {
    std::uint8_t letter;
    ce::DWORD code;
  };
  for (Case c : {Case{BLK_OUTPUTS_NOW, IOCTL_RTT_SET_OUTPUTS}, Case{BLK_SET_SETUP, IOCTL_RTT_SET_SETUP},
                 Case{BLK_TUNE_NOW, IOCTL_RTT_PLAY_TUNE}, Case{BLK_GETSTATE, IOCTL_RTT_GETSTATE},
                 Case{BLK_GET_SETUP, IOCTL_RTT_GET_SETUP}}) {
    RecordingEngine engine;
    engine.failing[c.code] = true;
    auto port = std::make_unique<PortDriver>(engine, [] {});
    auto stream = Stream({LineBlock(1), Block(c.letter), LineBlock(2)});
    // The line before the block is kept once; the writer resends from the
    // failed block, so no line is stored twice.
    EXPECT_EQ(port->Write(stream.data(), static_cast<ce::DWORD>(stream.size())), kBlockSize)
        << "letter " << c.letter;
    EXPECT_EQ(port->Ring().Count(), 1u);
  }
}

// The second read-back fails, so the reply stays at 0x42 instead of changing to 0x99 or to zeros.
TEST_F(PortDriverTest, FailedReadBackKeepsThePreviousReply) {
  engine.setup[0] = 0x42;
  Write(Block(BLK_GET_SETUP));
  engine.failing[IOCTL_RTT_GET_SETUP] = true;
  engine.setup[0] = 0x99;
  Write(Block(BLK_GET_SETUP));
  std::uint8_t buffer[16];
  ASSERT_EQ(port.Read(buffer, sizeof(buffer)), 16u);
  EXPECT_EQ(buffer[0], 0x42);
}

TEST_F(PortDriverTest, FullEngineQueueIsWaitedForAndTheBatchResent) {
  engine.refuseQueue = 1;
  // 111, 100 and 91 are above the resume level of 90, so the driver keeps polling. The fourth
  // report ends the wait, which gives the four GETSTATE calls.
  engine.queuedReports = {111, 100, 91, 90};
  Write(Stream({LineBlock(1), LineBlock(2)}));
  port.DrainRing();
  EXPECT_EQ(engine.CountOf(IOCTL_RTT_GETSTATE), 4u);
  // Exactly two slots: the refused attempt neither lost the lines nor queued them twice.
  ASSERT_EQ(engine.slots.size(), 2u);
  EXPECT_EQ(engine.slots[1].payload[0], 2);
}

TEST_F(PortDriverTest, BatchRefusedTwiceIsNotLost) {
  engine.refuseQueue = 2;
  // One report for each refusal: both waits end on their first poll, and the third attempt
  // succeeds.
  engine.queuedReports = {90, 90};
  Write(LineBlock(1));
  port.DrainRing();
  EXPECT_EQ(engine.slots.size(), 1u);
}

// Both sensor values must end the wait. In the first the lid is closed but the paper-break bit is
// set; in the second the lid-closed bit is missing.
TEST_F(PortDriverTest, PaperBreakWhileEngineIsFullKeepsEveryLine) {
  struct Case {
    std::uint8_t sensors;
    const char* what;
  };
  for (Case c : {Case{0x08 | kSensorPaperBreak, "paper break"}, Case{0x00, "lid open"}}) {
    RecordingEngine engine;
    engine.refuseQueue = 1;
    engine.state[kStateSensors] = c.sensors;
    auto port = std::make_unique<PortDriver>(engine, [] {});
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 30; ++i) {
      auto line = LineBlock(static_cast<std::uint8_t>(i));
      stream.insert(stream.end(), line.begin(), line.end());
    }
    port->Write(stream.data(), static_cast<ce::DWORD>(stream.size()));
    port->DrainRing();
    EXPECT_TRUE(engine.slots.empty()) << c.what;
    // All 30 remain, since the refused batch of 20 was only copied out and the 10 behind it were
    // never offered.
    EXPECT_EQ(port->Ring().Count(), 30u) << "the refused batch stays in the ring: " << c.what;
    // The next print block hands over everything, in order, without a gap.
    engine.state[kStateSensors] = 0x08;
    port->DrainRing();
    ASSERT_EQ(engine.slots.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(engine.slots[i].payload[0], i);
  }
}

// Unlike a full queue, a failed call is not waited for: DrainRing returns at once and the lines
// stay for a later drain.
TEST_F(PortDriverTest, UnreachableEngineKeepsTheLinesForTheNextPrint) {
  engine.failing[IOCTL_RTT_QUEUE_SLOTS] = true;
  Write(Stream({LineBlock(1), LineBlock(2)}));
  port.DrainRing();
  EXPECT_EQ(port.Ring().Count(), 2u);
  EXPECT_TRUE(engine.slots.empty());
  // With no code marked as failing, the same two lines go out on the next drain without being
  // written again.
  engine.failing.clear();
  port.DrainRing();
  EXPECT_EQ(engine.slots.size(), 2u);
}

// The 0xEE patterns tell an untouched value from a written zero. Refused requests for timeouts or
// status set the count to 0, while codes that return no data leave it alone.
TEST_F(PortDriverTest, ParallelPortControlCodes) {
  struct Case {
    ce::DWORD code;
    ce::DWORD outSize;
    ce::BOOL result;
    ce::DWORD returned;  // 0xEEEEEEEE: left untouched
  };
  const Case cases[] = {
      {IOCTL_PARALLEL_SET_TIMEOUTS, 0, ce::TRUE, 0xEEEEEEEE},
      {IOCTL_PARALLEL_GET_TIMEOUTS, 16, ce::FALSE, 0},
      {IOCTL_PARALLEL_GET_TIMEOUTS, 20, ce::TRUE, 20},
      {IOCTL_PARALLEL_GETDEVICEID, 64, ce::FALSE, 0},
      {IOCTL_PARALLEL_WRITE, 0, ce::TRUE, 0xEEEEEEEE},
      {IOCTL_PARALLEL_GET_ECP_CHANNEL32, 64, ce::FALSE, 0xEEEEEEEE},
      {IOCTL_PARALLEL_STATUS, 4, ce::TRUE, 4},
      {IOCTL_PARALLEL_STATUS, 2, ce::FALSE, 0},
      {0x00220024, 64, ce::TRUE, 0xEEEEEEEE},
  };
  for (const Case& c : cases) {
    std::uint8_t out[64];
    std::fill(std::begin(out), std::end(out), 0xEE);
    ce::DWORD returned = 0xEEEEEEEE;
    EXPECT_EQ(port.IOControl(c.code, nullptr, 0, out, c.outSize, &returned), c.result) << std::hex << c.code;
    EXPECT_EQ(returned, c.returned) << std::hex << c.code;
    // The status word 0x00001000 is stored low byte first, so byte 1 holds 0x10, and byte 4 lies
    // past the four bytes written.
    if (c.code == IOCTL_PARALLEL_STATUS && c.result) {
      EXPECT_EQ(out[0], 0x00);
      EXPECT_EQ(out[1], 0x10);
      EXPECT_EQ(out[4], 0xEE);
    }
    if (c.code == IOCTL_PARALLEL_GET_TIMEOUTS && c.result) {
      EXPECT_TRUE(std::all_of(out, out + 20, [](std::uint8_t b) { return b == 0; }));
      EXPECT_EQ(out[20], 0xEE);
    }
  }
  EXPECT_TRUE(engine.calls.empty()) << "no parallel-port code reaches the engine";
}

TEST_F(PortDriverTest, AnyByteStreamIsHandledWithinItsBuffer) {
  // A fixed seed gives the same byte streams on every run, so a failure can be repeated.
  std::mt19937 random(600);
  const std::uint8_t letters[] = {'A', 'B', 'C', 'D', 'E', 'P', 'Q', 'R',
                                  'S', 'T', 'V', 'W', 'X', 'Y', 'Z', 0};
  for (int round = 0; round < 300; ++round) {
    std::size_t length = random() % 1200;
    // The data sits in the middle of a guarded buffer, so that a read past
    // either end would pick up guard bytes and show in the engine's slots.
    std::vector<std::uint8_t> buffer(length + 256, 0xC3);
    std::uint8_t* data = buffer.data() + 128;
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(random());
    // Purely random letters would mostly be ignored as unknown, so each block start gets a letter
    // from the table.
    for (std::size_t i = 0; i < length; i += kBlockSize) data[i] = letters[random() % std::size(letters)];
    ce::DWORD consumed = port.Write(data, static_cast<ce::DWORD>(length));
    EXPECT_EQ(consumed % kBlockSize, 0u);
    EXPECT_LE(consumed, length);
    std::uint8_t reply[16];
    EXPECT_LE(port.Read(reply, sizeof(reply)), 16u);
    // Draining only every seventh round lets slots pile up over several writes, as all rounds
    // share one port.
    if (round % 7 == 0) port.DrainRing();
  }
}

TEST(PortRingTest, SlotsLeaveOnlyWhenTheEngineTakesThem) {
  auto ring = std::make_unique<PortRing>();
  RTT_SLOT slot{};
  for (int i = 0; i < 3; ++i) {
    slot.payload[0] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(ring->Insert(slot));
  }
  RTT_SLOT batch[20];
  std::uint32_t generation = 0;
  ASSERT_EQ(ring->Peek(batch, 2, &generation), 2u);
  // HandOver returns true although the callback refused: its result says that the generation was
  // current, not that slots were removed.
  EXPECT_TRUE(ring->HandOver(generation, 2, [] { return false; }));
  EXPECT_EQ(ring->Count(), 3u) << "refused: the slots stay";
  EXPECT_TRUE(ring->HandOver(generation, 2, [] { return true; }));
  EXPECT_EQ(ring->Count(), 1u);
  ASSERT_EQ(ring->Peek(batch, 20, &generation), 1u);
  // Slots 0 and 1 left with the accepted hand-over, so the oldest remaining one is 2.
  EXPECT_EQ(batch[0].payload[0], 2);

  // A reset between reading a batch and handing it over keeps it from the engine.
  ring->Reset();
  bool sent = false;
  // The generation was read before the reset, so the callback must not run, and sent stays false.
  EXPECT_FALSE(ring->HandOver(generation, 1, [&] { return sent = true; }));
  EXPECT_FALSE(sent);
  EXPECT_EQ(ring->Count(), 0u);
}

// This thread inserts and resets while the other reads and removes, so a reset can fall between
// Peek and HandOver.
TEST(PortRingTest, WriterResettingWhileDrainerHandsOverKeepsIndicesInRange) {
  auto ring = std::make_unique<PortRing>();
  std::atomic<bool> stop = false;
  std::thread drainer([&] {
    RTT_SLOT batch[20];
    while (!stop) {
      std::uint32_t generation = 0;
      std::size_t n = ring->Peek(batch, 20, &generation);
      for (std::size_t i = 1; i < n; ++i) {
        // Within one batch the slots come in the order they were written.
        EXPECT_EQ(static_cast<std::uint8_t>(batch[i - 1].payload[0] + 1), batch[i].payload[0]);
      }
      // The result is ignored: after a reset the hand-over is turned down, and the next pass
      // starts with a new Peek.
      ring->HandOver(generation, n, [] { return true; });
    }
  });
  std::uint8_t counter = 0;
  for (int i = 0; i < 200000; ++i) {
    if (i % 997 == 0) {
      ring->Reset();
      // Restarting the count with each reset, and advancing it only after a successful insert,
      // keeps the values in the ring consecutive, which the drainer's check relies on. After 255
      // both sides wrap to 0.
      counter = 0;
    }
    RTT_SLOT slot{};
    slot.payload[0] = counter;
    if (ring->Insert(slot)) ++counter;
    ASSERT_LT(ring->WriteIndex(), PortRing::kSlots);
  }
  // The drainer loops until it sees this flag, so it must be set before the join.
  stop = true;
  drainer.join();
  EXPECT_LT(ring->Count(), PortRing::kSlots);
}

}  // namespace
}  // namespace parshim
