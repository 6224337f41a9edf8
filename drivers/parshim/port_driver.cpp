/*
 * Turns the byte stream written to the port into ring slots and engine calls. Write cuts the
 * stream into blocks and HandleBlock sorts them: lines and queued commands go into the ring, while
 * immediate commands and read-backs call the engine at once. A print block only signals;
 * DrainRing, run elsewhere, copies slots out in batches and removes them once the engine has taken
 * them. Each batch carries the ring's generation, so a reset in between makes it stale. Read
 * returns the reply that the last read-back block selected.
 */
#include "drivers/parshim/port_driver.h"

#include <cstring>

#include "platform/kernel/kernel.h"

namespace parshim {

PortDriver::PortDriver(EngineLink& engine, std::function<void()> startPrint)
    : engine_(engine), startPrint_(std::move(startPrint)) {}

bool PortDriver::Open() {
  // The exchange tests and sets the flag in one step, so of two simultaneous callers one wins, and
  // the loser leaves the ring and the engine untouched.
  if (open_.exchange(true)) return false;
  ring_.Reset();
  std::uint8_t out[64] = {};
  ce::DWORD returned = 0;
  // A failed reset is only logged; the port still opens.
  if (!engine_.Control(IOCTL_RTT_RESET, nullptr, 0, out, sizeof(out), &returned)) {
    ce::NKDbgPrintfW(u"LPT_WRITE CE_IOE\r\n");
  }
  return true;
}

void PortDriver::Close() { open_ = false; }

ce::DWORD PortDriver::Write(const void* buffer, ce::DWORD length) {
  if (buffer == nullptr || length < kBlockSize) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  ce::DWORD consumed = 0;
  // The division drops a trailing partial block: 300 bytes give two blocks, and 256 is returned.
  for (ce::DWORD blocks = length / kBlockSize; blocks > 0; --blocks) {
    LPT_BLOCK block;
    std::memcpy(&block, bytes + consumed, kBlockSize);
    // The refused block is not counted, so the result is the offset from which the writer must
    // resend.
    if (!HandleBlock(block)) break;
    consumed += kBlockSize;
  }
  return consumed;
}

bool PortDriver::HandleBlock(const LPT_BLOCK& block) {
  switch (block.letter) {
    case BLK_LINE:
      return StoreSlot(SLOT_LINE, block);
    case BLK_RESET:
      // Besides dropping the waiting slots, this makes a batch that DrainRing has already copied
      // out stale, so it is not sent afterwards.
      ring_.Reset();
      return true;
    case BLK_PRINT:
      ce::NKDbgPrintfW(u"LPT_WRITE PRINT\r\n");
      startPrint_();
      return true;
    case BLK_GETSTATE: {
      // Selected before the call, so after a failure Read still returns a reply of this kind, with
      // the contents of the last successful one.
      reply_ = Reply::State;
      std::uint8_t out[1 + kStateReplySize] = {};
      ce::DWORD returned = 0;
      if (!engine_.Control(IOCTL_RTT_GETSTATE, nullptr, 0, out, sizeof(out), &returned)) {
        ce::NKDbgPrintfW(u"LPT_GETSTATE CE_IOE GETSTATE\r\n");
        return false;
      }
      // The engine puts a result byte in front of the data, hence the offset of 1. Copying only
      // after success keeps the old reply intact on failure.
      std::memcpy(state_, out + 1, kStateReplySize);
      return true;
    }
    case BLK_CUT:
    case BLK_CUT_2:
      ce::NKDbgPrintfW(u"LPT_WRITE CUT\r\n");
      return StoreSlot(SLOT_CUT, block);
    case BLK_PULSE:
      return StoreSlot(SLOT_PULSE, block);
    case BLK_OUTPUTS:
      return StoreSlot(SLOT_OUTPUTS, block);
    case BLK_TUNE:
      return StoreSlot(SLOT_TUNE, block);
    case BLK_OUTPUTS_NOW:
      return EngineCommand(IOCTL_RTT_SET_OUTPUTS, block.payload, 2);
    case BLK_SET_SETUP:
      return EngineCommand(IOCTL_RTT_SET_SETUP, block.payload, kSetupReplySize);
    case BLK_TUNE_NOW:
      return EngineCommand(IOCTL_RTT_PLAY_TUNE, block.payload, 1);
    case BLK_GET_SETUP: {
      reply_ = Reply::Setup;
      std::uint8_t out[1 + kSetupReplySize] = {};
      ce::DWORD returned = 0;
      if (!engine_.Control(IOCTL_RTT_GET_SETUP, nullptr, 0, out, sizeof(out), &returned)) {
        ce::NKDbgPrintfW(u"LPT_GETSTATE CE_IOE GETSTATE\r\n");
        return false;
      }
      ce::NKDbgPrintfW(u"LPT_GETSTATE return %d bytes\r\n", static_cast<int>(returned));
      std::memcpy(setup_, out + 1, kSetupReplySize);
      return true;
    }
    default:
      // The page header and unknown letters are consumed and ignored.
      return true;
  }
}

bool PortDriver::StoreSlot(SlotKind kind, const LPT_BLOCK& block) {
  RTT_SLOT slot;
  slot.kind = kind;
  std::memcpy(slot.payload, block.payload, kSlotPayloadSize);
  return ring_.Insert(slot);
}

// Only success or failure matters here; the bytes the engine returns are discarded.
bool PortDriver::EngineCommand(ce::DWORD code, const void* in, ce::DWORD inSize) {
  std::uint8_t out[64] = {};
  ce::DWORD returned = 0;
  if (!engine_.Control(code, in, inSize, out, sizeof(out), &returned)) {
    ce::NKDbgPrintfW(u"LPT_WRITE CE_IOE\r\n");
    return false;
  }
  return true;
}

ce::DWORD PortDriver::Read(void* buffer, ce::DWORD length) {
  // Reading does not use up the reply, so repeated reads return the same bytes until another
  // read-back block arrives.
  const std::uint8_t* reply = reply_ == Reply::State ? state_ : setup_;
  ce::DWORD size = reply_ == Reply::State ? kStateReplySize : kSetupReplySize;
  if (buffer == nullptr || length < size) {
    ce::SetLastError(ce::ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, reply, size);
  return size;
}

ce::BOOL PortDriver::IOControl(ce::DWORD code, const void* /*in*/, ce::DWORD /*inSize*/, void* out,
                               ce::DWORD outSize, ce::DWORD* returned) {
  ce::NKDbgPrintfW(u"LPT_IOCONTROL Code=0x%X\r\n", code);
  auto setReturned = [returned](ce::DWORD n) {
    if (returned != nullptr) *returned = n;
  };
  switch (code) {
    case IOCTL_PARALLEL_SET_TIMEOUTS:
      ce::NKDbgPrintfW(u"LPT_IOCONTROL IOCTL_PARALLEL_SET_TIMEOUTS\r\n");
      return ce::TRUE;
    case IOCTL_PARALLEL_GET_TIMEOUTS:
      ce::NKDbgPrintfW(u"LPT_IOCONTROL IOCTL_PARALLEL_GET_TIMEOUTS\r\n");
      if (out == nullptr || outSize < kParallelTimeoutsSize) {
        setReturned(0);
        return ce::FALSE;
      }
      std::memset(out, 0, kParallelTimeoutsSize);
      setReturned(kParallelTimeoutsSize);
      return ce::TRUE;
    case IOCTL_PARALLEL_GETDEVICEID:
      ce::NKDbgPrintfW(u"LPT_IOCONTROL IOCTL_PARALLEL_GETDEVICEID\r\n");
      setReturned(0);
      return ce::FALSE;
    case IOCTL_PARALLEL_WRITE:
      ce::NKDbgPrintfW(u"LPT_IOCONTROL IOCTL_PARALLEL_WRITE\r\n");
      return ce::TRUE;
    case IOCTL_PARALLEL_GET_ECP_CHANNEL32:
      ce::NKDbgPrintfW(u"LPT_IOCONTROL IOCTL_PARALLEL_GET_ECP_CHANNEL32\r\n");
      return ce::FALSE;
    case IOCTL_PARALLEL_STATUS: {
      ce::NKDbgPrintfW(u"LPT_IOCONTROL IOCTL_PARALLEL_STATUS\r\n");
      if (out == nullptr || outSize < sizeof(ce::DWORD)) {
        setReturned(0);
        return ce::FALSE;
      }
      ce::DWORD status = kParallelStatusWord;
      std::memcpy(out, &status, sizeof(status));
      setReturned(sizeof(status));
      return ce::TRUE;
    }
    default:
      // Unknown codes succeed without touching the output buffer or the returned count.
      return ce::TRUE;
  }
}

void PortDriver::DrainRing() {
  for (;;) {
    std::uint32_t generation = 0;
    // Slots are copied straight in behind the count byte, so batch_ is already the engine's input.
    // It is shared by every drain, so two must not run at once.
    auto* slots = reinterpret_cast<RTT_SLOT*>(batch_ + 1);
    std::size_t count = ring_.Peek(slots, kBatchSlots, &generation);
    if (count == 0) return;
    // A batch the engine does not take stays in the ring for the next print
    // block.
    if (!SendBatch(count, generation)) return;
    // A full batch may have left slots written meanwhile; a short one
    // emptied the ring as it stood.
    if (count < kBatchSlots) return;
  }
}

bool PortDriver::QueueBatch(std::size_t count, std::uint32_t generation, std::uint8_t* result) {
  batch_[0] = static_cast<std::uint8_t>(count);
  std::uint8_t out[64] = {};
  ce::DWORD returned = 0;
  ce::BOOL ok = ce::FALSE;
  // The callback's result decides whether the slots leave the ring. It does not run at all for an
  // outdated generation, which is why staleness is checked before ok.
  bool current = ring_.HandOver(generation, count, [&] {
    ok = engine_.Control(IOCTL_RTT_QUEUE_SLOTS, batch_,
                         realtime::QueueSlotsInLength(static_cast<ce::DWORD>(count)), out, sizeof(out),
                         &returned);
    return ok && out[0] == realtime::RTT_RESULT_DONE;
  });
  if (!current) return false;  // the port was reset: the batch is stale
  if (!ok) {
    ce::NKDbgPrintfW(u"LPT_WRITE CE_IOE\r\n");
    return false;
  }
  *result = out[0];
  return true;
}

// Offers the same batch until the engine takes it. The outer loop resends and the inner one waits
// for room; every false return leaves the slots in the ring unless a reset has already removed
// them.
bool PortDriver::SendBatch(std::size_t count, std::uint32_t generation) {
  for (;;) {
    std::uint8_t result = 0;
    if (!QueueBatch(count, generation, &result)) return false;
    if (result == 0) return true;
    // The engine queue is full: wait until it has room for a batch, unless
    // the paper runs out, the lid opens or the port is reset meanwhile. A
    // batch refused again (the engine's feed filled the queue) waits again
    // instead of being lost.
    for (;;) {
      ce::Sleep(5);
      std::uint8_t out[1 + kStateReplySize] = {};
      ce::DWORD returned = 0;
      if (!engine_.Control(IOCTL_RTT_GETSTATE, nullptr, 0, out, sizeof(out), &returned)) {
        ce::NKDbgPrintfW(u"LPT_WRITE CE_IOE GETSTATE\r\n");
        return false;
      }
      const std::uint8_t sensors = out[1 + kStateSensors];
      // Either a set paper-break bit or a cleared lid-closed bit ends the wait.
      if ((sensors & kSensorPaperBreak) != 0 || (sensors & kSensorLidClosed) == 0) {
        ce::NKDbgPrintfW(u"LPT: OUT OF PAPER\r\n");
        return false;
      }
      // Without this check the loop could go on waiting for room for a batch that a reset has
      // already dropped.
      if (!ring_.IsCurrent(generation)) return false;
      // At 90 queued slots a full batch of 20 brings the engine to 110, still below 111.
      if (out[1 + kStateQueuedSlots] <= kEngineResumeLevel) break;
    }
  }
}

}  // namespace parshim
