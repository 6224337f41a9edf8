/*
 * Runs the control code dispatch against a recording engine with a real line queue and checks
 * replies, refusals and side effects. A table holds one complete call per code; the first two
 * tests walk it, once as it stands and once with each buffer shortened or removed. Calls go
 * through Control into a guarded output buffer, so a test can see both what was written and what
 * was left alone. The later tests pin single rules: announced counts, unknown codes, record
 * layouts, a full queue and the immediate commands.
 */
#include "drivers/realtime/rtt_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace realtime {
namespace {

// An engine that records what the control codes ask of it.
class RecordingEngine : public EngineCommands {
 public:
  // The queue works in memory owned by buffer_, so that vector must keep its size after Attach.
  // Without storage every queueing code would be refused with ERROR_NOT_READY.
  RecordingEngine() : buffer_(LineQueue::kBufferSize) { queue_.Attach(buffer_.data()); }
  LineQueue& Queue() override { return queue_; }
  void ResetEngine() override {
    queue_.Reset();
    calls += "reset;";
  }
  void ApplyOutputs(BYTE operation, BYTE value) override {
    calls += "outputs " + std::to_string(operation) + " " + std::to_string(value) + ";";
  }
  void StartTune(BYTE number) override { calls += "tune " + std::to_string(number) + ";"; }
  RTT_STATE ReadState() const override {
    RTT_STATE state{};
    state.queued = BYTE(queue_.Queued());
    // The two analogue values differ so that a swapped order shows in the state test.
    state.analogue2 = 0x12;
    state.analogue1 = 0x34;
    return state;
  }
  RTT_SETUP ReadSetup() const override { return setup; }
  void WriteSetup(const RTT_SETUP& s) override {
    setup = s;
    calls += "setup;";
  }

  std::string calls;
  RTT_SETUP setup{1000, 0, 2, 0, 0, 0, {}};

 private:
  std::vector<std::uint8_t> buffer_;
  LineQueue queue_;
};

constexpr BYTE kGuard = 0xEE;

// An output buffer of `size` bytes followed by guard bytes; every byte starts
// as the guard value, so an untouched byte and an overrun both show.
struct GuardedOut {
  explicit GuardedOut(DWORD size) : size(size), bytes(size + 16, kGuard) {}
  // Size 0 gives a null pointer to stand for a missing buffer, while the vector still holds its 16
  // guard bytes for Untouched to check.
  BYTE* data() { return size == 0 ? nullptr : bytes.data(); }
  bool Untouched() const {
    for (BYTE b : bytes)
      if (b != kGuard) return false;
    return true;
  }
  bool GuardsIntact() const {
    for (std::size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
  DWORD size;
  std::vector<BYTE> bytes;
};

struct Call {
  ce::BOOL ok;
  DWORD returned;
};

// An empty vector is passed as a null pointer, but inLength is passed on unchanged, so a test can
// claim a length for a buffer that isn't there. The odd start value of returned shows whether the
// dispatcher wrote to it.
Call Control(RecordingEngine& engine, DWORD code, const std::vector<BYTE>& in, DWORD inLength,
             GuardedOut& out) {
  DWORD returned = 0xDEADBEEF;
  const ce::BOOL ok = DispatchControlCode(engine, code, in.empty() ? nullptr : in.data(), inLength,
                                          out.data(), out.size, &returned);
  return {ok, returned};
}

// Input of the queueing codes, `count` slots' worth.
std::vector<BYTE> LinesInput(BYTE count) {
  // Sized to exactly what the dispatcher demands for this count, so taking one byte away must lead
  // to a refusal.
  std::vector<BYTE> in(QueueLinesInLength(count), 0x80);
  in[0] = count;
  return in;
}
std::vector<BYTE> SlotsInput(BYTE count) {
  std::vector<BYTE> in(QueueSlotsInLength(count), 0);
  in[0] = count;
  return in;
}

struct CodeCase {
  const char* name;
  DWORD code;
  std::vector<BYTE> in;  // a complete input
  DWORD out;             // the output size the code needs
  DWORD returned;        // returned length on success
  bool changesQueue;
};

// Lengths are written as plain numbers, not taken from the header's constants, so that a change of
// the interface fails here. Reset, outputs and tune need one output byte yet report length 0. A
// new code must be added by hand to be covered.
std::vector<CodeCase> AllCodes() {
  std::vector<BYTE> outputs = {RTT_OUTPUTS_SET, 1};
  std::vector<BYTE> setup(sizeof(RTT_SETUP), 0);
  return {
      {"GET_VERSION", IOCTL_RTT_GET_VERSION, {}, 11, 11, false},
      {"QUEUE_LINES", IOCTL_RTT_QUEUE_LINES, LinesInput(3), 1, 1, true},
      {"GETSTATE", IOCTL_RTT_GETSTATE, {}, 9, 9, false},
      {"RESET", IOCTL_RTT_RESET, {}, 1, 0, false},
      {"QUEUE_CUT", IOCTL_RTT_QUEUE_CUT, std::vector<BYTE>(104, 0), 1, 1, true},
      {"QUEUE_PULSE", IOCTL_RTT_QUEUE_PULSE, std::vector<BYTE>(104, 0), 1, 1, true},
      {"SET_OUTPUTS", IOCTL_RTT_SET_OUTPUTS, outputs, 1, 0, false},
      {"SET_SETUP", IOCTL_RTT_SET_SETUP, setup, 1, 1, false},
      {"QUEUE_SLOTS", IOCTL_RTT_QUEUE_SLOTS, SlotsInput(4), 1, 1, true},
      {"GET_SETUP", IOCTL_RTT_GET_SETUP, {}, 17, 17, false},
      {"PLAY_TUNE", IOCTL_RTT_PLAY_TUNE, {2}, 1, 0, false},
  };
}

TEST(ControlCodes, CompleteBuffersSucceedWithTheirReturnedLength) {
  for (const CodeCase& c : AllCodes()) {
    RecordingEngine engine;
    GuardedOut out(c.out);
    const Call call = Control(engine, c.code, c.in, DWORD(c.in.size()), out);
    EXPECT_TRUE(call.ok) << c.name;
    EXPECT_EQ(call.returned, c.returned) << c.name;
    EXPECT_EQ(out.bytes[0], RTT_RESULT_DONE) << c.name << ": byte 0 is always written";
    EXPECT_TRUE(out.GuardsIntact()) << c.name;
    // A fresh engine starts with an empty queue, so entries can only come from this call.
    EXPECT_EQ(engine.Queue().Queued() > 0, c.changesQueue) << c.name;
  }
}

// Every code, refused with each kind of short buffer: nothing is written to
// the output, the guards stay, and the engine is not touched.
TEST(ControlCodes, ShortOrMissingBuffersAreRefusedWithoutWriting) {
  for (const CodeCase& c : AllCodes()) {
    struct Short {
      const char* how;
      std::vector<BYTE> in;
      DWORD inLength;
      DWORD out;
    };
    // For a code that needs 11 output bytes the second case offers 10. Where one byte is needed it
    // offers 0, which becomes a null pointer just like the first case.
    std::vector<Short> shorts = {{"no output buffer", c.in, DWORD(c.in.size()), 0},
                                 {"output one byte short", c.in, DWORD(c.in.size()), c.out - 1}};
    if (!c.in.empty()) {
      shorts.push_back({"no input buffer", {}, DWORD(c.in.size()), c.out});
      shorts.push_back({"input one byte short", c.in, DWORD(c.in.size() - 1), c.out});
      shorts.push_back({"input length 0", c.in, 0, c.out});
    }
    for (const Short& s : shorts) {
      RecordingEngine engine;
      GuardedOut out(s.out);
      // Cleared so that an error left by the previous round cannot satisfy the check below.
      ce::SetLastError(0);
      const Call call = Control(engine, c.code, s.in, s.inLength, out);
      EXPECT_FALSE(call.ok) << c.name << ", " << s.how;
      EXPECT_EQ(ce::GetLastError(), ce::ERROR_INSUFFICIENT_BUFFER) << c.name << ", " << s.how;
      EXPECT_EQ(call.returned, 0u) << c.name << ", " << s.how;
      EXPECT_TRUE(out.Untouched()) << c.name << ", " << s.how;
      EXPECT_EQ(engine.Queue().Queued(), 0u) << c.name << ", " << s.how;
      EXPECT_EQ(engine.calls, "") << c.name << ", " << s.how;
    }
  }
}

TEST(ControlCodes, QueueInputMustCoverTheAnnouncedCount) {
  struct Case {
    const char* name;
    DWORD code;
    std::vector<BYTE> in;
    DWORD inLength;
    bool ok;
  };
  // Twenty slots of 73 bytes fill 1460 bytes, which leaves no room for the count byte in front, so
  // that length must be refused.
  std::vector<BYTE> twenty = SlotsInput(20);
  const Case cases[] = {
      {"20 slots with the count byte", IOCTL_RTT_QUEUE_SLOTS, twenty, QueueSlotsInLength(20), true},
      {"20 slots without the count byte", IOCTL_RTT_QUEUE_SLOTS, twenty, 20 * 73, false},
      {"count 0 in one byte", IOCTL_RTT_QUEUE_SLOTS, {0}, 1, true},
      {"lines: count 0 in one byte", IOCTL_RTT_QUEUE_LINES, {0}, 1, true},
      {"lines: 2 announced, room for 1", IOCTL_RTT_QUEUE_LINES, LinesInput(2), QueueLinesInLength(1), false},
      {"lines: count 255 in a short buffer", IOCTL_RTT_QUEUE_LINES, {255}, 1, false},
  };
  for (const Case& c : cases) {
    RecordingEngine engine;
    GuardedOut out(64);
    EXPECT_EQ(Control(engine, c.code, c.in, c.inLength, out).ok, c.ok) << c.name;
  }
}

TEST(ControlCodes, UnknownCodeTouchesNothing) {
  // The input and the 64-byte output are present, so the refusal can only come from the code
  // itself. The length returned must keep its start value, unlike in a buffer refusal, which sets
  // it to 0.
  for (DWORD code : {0x00220000u, 0x00220030u, 0x00160004u, 0xFFFFFFFFu}) {
    RecordingEngine engine;
    GuardedOut out(64);
    const Call call = Control(engine, code, {1, 2, 3}, 3, out);
    EXPECT_FALSE(call.ok) << std::hex << code;
    EXPECT_EQ(call.returned, 0xDEADBEEFu) << std::hex << code;
    EXPECT_TRUE(out.Untouched()) << std::hex << code;
  }
}

TEST(ControlCodes, VersionStateAndSetupRecords) {
  RecordingEngine engine;
  GuardedOut version(11);
  Control(engine, IOCTL_RTT_GET_VERSION, {}, 0, version);
  // The length 10 is given because the text has no terminator; byte 0 is the result, so the text
  // starts at byte 1.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&version.bytes[1]), 10), "build 0000");
  EXPECT_TRUE(version.GuardsIntact()) << "no terminator is written";

  GuardedOut state(9);
  Control(engine, IOCTL_RTT_GETSTATE, {}, 0, state);
  // Byte 5 of the reply is offset 4 in RTT_STATE, as the result byte comes first.
  EXPECT_EQ(state.bytes[5], 0x12) << "analogue input 2 first";
  EXPECT_EQ(state.bytes[6], 0x34);

  // The first four bytes are the pulse time, low byte first: 0x10, 0x27, 0, 0 is 0x2710, or 10000.
  // The rest are mostly distinct so that a lost or moved byte shows when the record is read back.
  std::vector<BYTE> setup = {0x10, 0x27, 0, 0, 1, 4, 0xAA, 0xBB, 1, 1, 2, 3, 4, 5, 6, 7};
  GuardedOut done(1);
  Control(engine, IOCTL_RTT_SET_SETUP, setup, 16, done);
  EXPECT_EQ(engine.setup.pulseTime, 10000u);
  GuardedOut back(17);
  Control(engine, IOCTL_RTT_GET_SETUP, {}, 0, back);
  EXPECT_EQ(std::vector<BYTE>(back.bytes.begin() + 1, back.bytes.begin() + 17), setup);
}

TEST(ControlCodes, FullQueueAnswersResultOneWithLengthOne) {
  RecordingEngine engine;
  GuardedOut out(64);
  // With 100 lines queued, 20 more slots don't fit. The second call must add none of them, leaving
  // 100, and still return TRUE with the result in byte 0.
  ASSERT_TRUE(Control(engine, IOCTL_RTT_QUEUE_LINES, LinesInput(100), QueueLinesInLength(100), out).ok);
  const Call call = Control(engine, IOCTL_RTT_QUEUE_SLOTS, SlotsInput(20), QueueSlotsInLength(20), out);
  EXPECT_TRUE(call.ok);
  EXPECT_EQ(out.bytes[0], RTT_RESULT_QUEUE_FULL);
  EXPECT_EQ(call.returned, 1u);
  EXPECT_EQ(engine.Queue().Queued(), 100u);
}

TEST(ControlCodes, ImmediateCommandsReachTheEngine) {
  RecordingEngine engine;
  GuardedOut out(1);
  // The values 7 and 255 must arrive unchanged, since the dispatcher does no range check of its
  // own. The recorded string also proves that each call acts once and in order.
  Control(engine, IOCTL_RTT_SET_OUTPUTS, {0, 7}, 2, out);
  Control(engine, IOCTL_RTT_PLAY_TUNE, {255}, 1, out);
  Control(engine, IOCTL_RTT_RESET, {}, 0, out);
  EXPECT_EQ(engine.calls, "outputs 0 7;tune 255;reset;");
}

}  // namespace
}  // namespace realtime
