/*
 * Tests the line queue on its own: capacity, wrapping, look-ahead, resets, missing storage and
 * concurrent use. The fixture attaches a queue to a buffer filled with a guard value, and tests
 * move the ring's indices by inserting and taking slots before they check a wrap. The last test
 * runs threads against a queue of its own and marks each payload so that a mixed slot can be
 * recognised.
 */
#include "drivers/realtime/line_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace realtime {
namespace {

// A queue over a buffer with guard bytes after the 112 slots, so that a copy
// past the ring shows.
class LineQueueTest : public ::testing::Test {
 protected:
  static constexpr BYTE kGuard = 0xA5;
  // Also called inside a test to start over: attaching again sets both indices to 0 and refills
  // the buffer.
  void SetUp() override {
    buffer_.assign(LineQueue::kBufferSize, kGuard);
    queue_.Attach(buffer_.data());
  }
  // 112 slots of 73 bytes end at offset 8176, which leaves 16 guard bytes up to 8192.
  bool GuardsIntact() const {
    for (std::size_t i = kQueueSlots * sizeof(RTT_SLOT); i < buffer_.size(); ++i)
      if (buffer_[i] != kGuard) return false;
    return true;
  }
  // Fills each payload with one value, counting up from `first`, so that order and completeness
  // show after a copy: Lines(5, 40) gives payloads of 40, 41, 42, 43 and 44.
  static std::vector<BYTE> Lines(std::uint32_t count, BYTE first) {
    std::vector<BYTE> payloads(count * kBytesPerLine);
    for (std::uint32_t i = 0; i < count; ++i)
      std::memset(&payloads[i * kBytesPerLine], BYTE(first + i), kBytesPerLine);
    return payloads;
  }
  // Takes the head slot out and returns it.
  RTT_SLOT Take() {
    LineQueue::Head head = queue_.Peek();
    EXPECT_TRUE(head.present);
    EXPECT_TRUE(queue_.Pop(head.generation));
    return head.slot;
  }

  std::vector<std::uint8_t> buffer_;
  LineQueue queue_;
};

TEST_F(LineQueueTest, HoldsAtMost111Slots) {
  // Filling the 112th slot would bring the write index back to the read index, which reads as
  // empty.
  EXPECT_EQ(queue_.Insert(RTT_SLOT_LINE, Lines(112, 0).data(), 112), RTT_RESULT_QUEUE_FULL);
  EXPECT_EQ(queue_.Queued(), 0u) << "a refused request queues nothing";
  EXPECT_EQ(queue_.Insert(RTT_SLOT_LINE, Lines(111, 0).data(), 111), RTT_RESULT_DONE);
  EXPECT_EQ(queue_.Queued(), 111u);
  EXPECT_EQ(queue_.Insert(RTT_SLOT_LINE, Lines(1, 0).data(), 1), RTT_RESULT_QUEUE_FULL);
  EXPECT_EQ(queue_.Insert(RTT_SLOT_LINE, nullptr, 0), RTT_RESULT_DONE) << "a count of 0 always fits";
  EXPECT_EQ(queue_.Queued(), 111u);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(LineQueueTest, WrappingRequestKeepsItsOrder) {
  // Move the ring's indices to 100 so that 20 slots land as 12 + 8.
  ASSERT_EQ(queue_.Insert(RTT_SLOT_LINE, Lines(100, 0).data(), 100), RTT_RESULT_DONE);
  // Reading the slots back moves the read index to 100 as well; a reset would put both at 0 and no
  // wrap would follow.
  for (int i = 0; i < 100; ++i) Take();

  std::vector<RTT_SLOT> slots(20);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // A single command among the lines shows that each slot keeps its own kind, rather than one
    // kind being applied to the whole request.
    slots[i].kind = i == 5 ? RTT_SLOT_CUT : RTT_SLOT_LINE;
    std::memset(slots[i].payload, int(i + 1), kBytesPerLine);
  }
  ASSERT_EQ(queue_.InsertSlots(reinterpret_cast<const BYTE*>(slots.data()), 20), RTT_RESULT_DONE);
  EXPECT_EQ(queue_.Queued(), 20u);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const RTT_SLOT got = Take();
    EXPECT_EQ(got.kind, slots[i].kind) << i;
    EXPECT_EQ(std::memcmp(got.payload, slots[i].payload, kBytesPerLine), 0) << i;
  }
  EXPECT_TRUE(GuardsIntact());
}

// Insert() wraps slot by slot instead of in two blocks, so it needs its own test. From index 110
// the five slots land in 110, 111, 0, 1 and 2; checking the first and last payload bytes shows
// that they arrived whole.
TEST_F(LineQueueTest, FixedKindInsertWrapsToo) {
  ASSERT_EQ(queue_.Insert(RTT_SLOT_LINE, Lines(110, 0).data(), 110), RTT_RESULT_DONE);
  for (int i = 0; i < 110; ++i) Take();
  ASSERT_EQ(queue_.Insert(RTT_SLOT_PULSE, Lines(5, 40).data(), 5), RTT_RESULT_DONE);
  for (BYTE i = 0; i < 5; ++i) {
    const RTT_SLOT got = Take();
    EXPECT_EQ(got.kind, RTT_SLOT_PULSE);
    EXPECT_EQ(got.payload[0], 40 + i);
    EXPECT_EQ(got.payload[71], 40 + i);
  }
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(LineQueueTest, LookAheadCountsLinesBeforeTheNextCommand) {
  struct Case {
    const char* name;
    std::vector<BYTE> kinds;
    std::uint32_t lookAhead;
  };
  const std::vector<BYTE> many(30, RTT_SLOT_LINE);
  std::vector<BYTE> cutAt13(30, RTT_SLOT_LINE);
  cutAt13[13] = RTT_SLOT_CUT;
  std::vector<BYTE> cutAt11(30, RTT_SLOT_LINE);
  cutAt11[11] = RTT_SLOT_CUT;
  // The window covers distances 0 to 11. A cut at 11 is therefore found and gives 11, while one at
  // 13 is not seen and the full queue length of 30 comes back, with the cut itself counted.
  const Case cases[] = {
      {"empty", {}, 0},
      {"command first", {RTT_SLOT_TUNE, RTT_SLOT_LINE}, 0},
      {"three lines", {0, 0, 0}, 3},
      {"two lines then a pulse", {0, 0, RTT_SLOT_PULSE, 0}, 2},
      {"unknown kind counts as a command", {0, 9, 0}, 1},
      {"thirty lines", many, 30},
      {"command beyond the 12-slot window", cutAt13, 30},
      {"command inside the window", cutAt11, 11},
  };
  for (const Case& c : cases) {
    SetUp();
    for (BYTE kind : c.kinds) {
      RTT_SLOT slot{kind, {}};
      ASSERT_EQ(queue_.InsertSlots(reinterpret_cast<const BYTE*>(&slot), 1), RTT_RESULT_DONE);
    }
    EXPECT_EQ(queue_.LookAhead(), c.lookAhead) << c.name;
  }
}

TEST_F(LineQueueTest, ResetThrowsAwayTheLineInFlight) {
  ASSERT_EQ(queue_.Insert(RTT_SLOT_LINE, Lines(3, 1).data(), 3), RTT_RESULT_DONE);
  // Stands for the generation the motor thread keeps when it starts a transfer.
  const std::uint32_t started = queue_.Generation();
  queue_.Reset();
  ASSERT_EQ(queue_.Insert(RTT_SLOT_LINE, Lines(2, 50).data(), 2), RTT_RESULT_DONE);
  bool called = false;
  // After the reset the new lines start at slot 0 again, just where the old ones did, so only the
  // generation tells them apart. Without that test the first new line, filled with 50, would be
  // dropped unprinted.
  EXPECT_FALSE(queue_.CompleteLine(started, [&](std::uint8_t, std::uint32_t) { called = true; }))
      << "the step of a line queued before the reset must not take out a line queued after it";
  EXPECT_FALSE(called);
  EXPECT_EQ(queue_.Queued(), 2u);
  EXPECT_EQ(Take().payload[0], 50);
}

// A queue that was never attached answers like a full one and looks empty to a reader, so callers
// need no separate path for it.
TEST(LineQueueStorage, WithoutBufferEveryInsertionFails) {
  LineQueue queue;
  std::vector<BYTE> line(kBytesPerLine);
  EXPECT_FALSE(queue.HasStorage());
  EXPECT_EQ(queue.Insert(RTT_SLOT_LINE, line.data(), 1), RTT_RESULT_QUEUE_FULL);
  EXPECT_EQ(queue.Queued(), 0u);
  EXPECT_FALSE(queue.Peek().present);
}

// Two producers (the control path and the feed thread), a consumer (the
// engine) and resets from the control path: every slot taken out must be
// whole (all its bytes from one insertion), and the ring never reports more
// than 111 slots.
TEST(LineQueueConcurrency, TwoProducersConsumerAndResetsKeepSlotsWhole) {
  std::vector<std::uint8_t> buffer(LineQueue::kBufferSize);
  LineQueue queue;
  queue.Attach(buffer.data());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, overfull{0}, taken{0};

  // Byte 0 names the producer and the remaining bytes hold the round number, so a slot mixed from
  // different rounds shows as unequal bytes. The round wraps from 255 to 0, which does no harm
  // because it is only compared within a slot.
  auto producer = [&](BYTE tag) {
    std::vector<BYTE> lines(7 * kBytesPerLine);
    for (BYTE round = 0; !stop; ++round) {
      for (int i = 0; i < 7; ++i) {
        std::memset(&lines[i * kBytesPerLine], tag, kBytesPerLine);
        lines[i * kBytesPerLine + 1] = round;
        std::memset(&lines[i * kBytesPerLine + 2], round, kBytesPerLine - 2);
      }
      // The result is ignored: when fewer than 7 slots are free the request is refused as a whole,
      // and the next round tries again.
      queue.Insert(RTT_SLOT_LINE, lines.data(), 7);
    }
  };
  std::thread a(producer, BYTE{0x11}), b(producer, BYTE{0x22});
  std::thread consumer([&] {
    while (!stop) {
      if (queue.Queued() > kMaxQueued) ++overfull;
      // The checks work on the copy made under the lock, so producers and resets may change the
      // ring meanwhile.
      const LineQueue::Head head = queue.Peek();
      if (!head.present) continue;
      const BYTE tag = head.slot.payload[0], round = head.slot.payload[1];
      if (tag != 0x11 && tag != 0x22) ++torn;
      for (std::size_t i = 2; i < kBytesPerLine; ++i)
        if (head.slot.payload[i] != round) ++torn;
      // Fails without harm when a reset came after the Peek(); the slot was still checked but does
      // not count as taken.
      if (queue.Pop(head.generation)) ++taken;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    queue.Reset();
    std::this_thread::yield();
  }
  // On a loaded host the resets can all come before the consumer ever runs;
  // let it take something before the threads stop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (taken == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The threads use local variables by reference, so they are stopped and joined before the
  // counters are read and the locals go away.
  stop = true;
  a.join();
  b.join();
  consumer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(overfull, 0);
  // Shows that the consumer really took slots; otherwise the two zero counts above could hold just
  // because nothing was checked.
  EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace realtime
