/*
 * Turns one control call into at most one action on the engine or its line queue, then writes the
 * reply. RequiredBuffers decides first whether the code is known and the buffers are large enough;
 * queueing codes must then find storage attached to the queue. Only after these checks does the
 * second switch touch the output, where byte 0 holds the result and data starts at byte 1. Both
 * switches must list the same codes: one known only to the first would return TRUE with no reply
 * written.
 */
#include "drivers/realtime/rtt_control.h"

#include <cstring>

#include "drivers/realtime/debug_output.h"
#include "platform/kernel/kernel.h"

namespace realtime {

namespace {

// Input needs of the queueing codes: the count byte, then what it announces.
DWORD QueueInputNeed(DWORD code, const BYTE* in, DWORD inLength) {
  // Asking for one byte makes the size check fail for a null or empty input, so the count is not
  // read from a buffer that lacks it.
  if (in == nullptr || inLength < 1) return 1;
  const DWORD count = in[0];
  // Zero lines are complete with the count byte alone. Any other count needs the full length, so 2
  // announced lines with room for 1 are refused.
  if (code == IOCTL_RTT_QUEUE_LINES) return count == 0 ? 1 : QueueLinesInLength(count);
  return QueueSlotsInLength(count);
}

// Any result but RTT_RESULT_DONE replaces the length with kResultLength, because only byte 0 then
// carries an answer. The out buffer must hold at least one byte, which RequiredBuffers demands for
// every known code.
void Finish(BYTE* out, BYTE result, DWORD length, DWORD* returned) {
  out[0] = result;
  if (returned != nullptr) *returned = result == RTT_RESULT_DONE ? length : kResultLength;
}

}  // namespace

std::optional<BufferNeeds> RequiredBuffers(DWORD code, const BYTE* in, DWORD inLength) {
  switch (code) {
    case IOCTL_RTT_GET_VERSION:
      return BufferNeeds{0, kVersionOutLength};
    case IOCTL_RTT_QUEUE_LINES:
    case IOCTL_RTT_QUEUE_SLOTS:
      return BufferNeeds{QueueInputNeed(code, in, inLength), kResultLength};
    case IOCTL_RTT_GETSTATE:
      return BufferNeeds{0, kStateOutLength};
    case IOCTL_RTT_RESET:
      return BufferNeeds{0, kResultLength};
    case IOCTL_RTT_QUEUE_CUT:
    case IOCTL_RTT_QUEUE_PULSE:
      return BufferNeeds{kQueueCommandInLength, kResultLength};
    case IOCTL_RTT_SET_OUTPUTS:
      return BufferNeeds{kSetOutputsInLength, kResultLength};
    case IOCTL_RTT_SET_SETUP:
      return BufferNeeds{kSetSetupInLength, kResultLength};
    case IOCTL_RTT_GET_SETUP:
      return BufferNeeds{0, kSetupOutLength};
    case IOCTL_RTT_PLAY_TUNE:
      return BufferNeeds{kPlayTuneInLength, kResultLength};
    default:
      return std::nullopt;
  }
}

ce::BOOL DispatchControlCode(EngineCommands& engine, DWORD code, const BYTE* in, DWORD inLength, BYTE* out,
                             DWORD outLength, DWORD* returned) {
  const std::optional<BufferNeeds> needs = RequiredBuffers(code, in, inLength);
  if (!needs) return ce::FALSE;

  // A missing buffer counts as an empty one.
  const DWORD inHave = in == nullptr ? 0 : inLength;
  const DWORD outHave = out == nullptr ? 0 : outLength;
  if (inHave < needs->in || outHave < needs->out) {
    DebugPrint("RTT_IOControl: code 0x%X refused, buffers %u/%u bytes, needs %u/%u\r\n", code, inHave,
               outHave, needs->in, needs->out);
    if (returned != nullptr) *returned = 0;
    // Set after the debug print, so that nothing the print does can replace the error the caller
    // reads.
    ce::SetLastError(ce::ERROR_INSUFFICIENT_BUFFER);
    return ce::FALSE;
  }

  LineQueue& queue = engine.Queue();
  const bool queueing = code == IOCTL_RTT_QUEUE_LINES || code == IOCTL_RTT_QUEUE_SLOTS ||
                        code == IOCTL_RTT_QUEUE_CUT || code == IOCTL_RTT_QUEUE_PULSE;
  if (queueing && !queue.HasStorage()) {
    DebugPrint("RTT_IOControl: no head transfer buffer, code 0x%X refused\r\n", code);
    if (returned != nullptr) *returned = 0;
    ce::SetLastError(ce::ERROR_NOT_READY);
    return ce::FALSE;
  }

  switch (code) {
    case IOCTL_RTT_GET_VERSION:
      std::memcpy(out + 1, kVersionText, kVersionLength);
      Finish(out, RTT_RESULT_DONE, kVersionOutLength, returned);
      break;
    case IOCTL_RTT_QUEUE_LINES:
      // A full queue is a result, not a failed call: it goes into byte 0 and the function still
      // returns TRUE.
      Finish(out, queue.Insert(RTT_SLOT_LINE, in + kQueueLinesHeader, in[0]), kResultLength, returned);
      break;
    case IOCTL_RTT_QUEUE_SLOTS:
      Finish(out, queue.InsertSlots(in + 1, in[0]), kResultLength, returned);
      break;
    case IOCTL_RTT_QUEUE_CUT:
      Finish(out, queue.Insert(RTT_SLOT_CUT, in + kQueueLinesHeader, 1), kResultLength, returned);
      break;
    case IOCTL_RTT_QUEUE_PULSE:
      Finish(out, queue.Insert(RTT_SLOT_PULSE, in + kQueueLinesHeader, 1), kResultLength, returned);
      break;
    case IOCTL_RTT_GETSTATE: {
      const RTT_STATE state = engine.ReadState();
      // Copied as bytes because out + 1 need not be aligned for the structure.
      std::memcpy(out + 1, &state, sizeof state);
      Finish(out, RTT_RESULT_DONE, kStateOutLength, returned);
      break;
    }
    case IOCTL_RTT_RESET:
      engine.ResetEngine();
      // The reported length is 0 although byte 0 has been written, so a caller must read the
      // result from its buffer.
      Finish(out, RTT_RESULT_DONE, 0, returned);
      break;
    case IOCTL_RTT_SET_OUTPUTS:
      engine.ApplyOutputs(in[0], in[1]);
      Finish(out, RTT_RESULT_DONE, 0, returned);
      break;
    case IOCTL_RTT_SET_SETUP: {
      RTT_SETUP setup;
      std::memcpy(&setup, in, sizeof setup);
      engine.WriteSetup(setup);
      Finish(out, RTT_RESULT_DONE, kResultLength, returned);
      break;
    }
    case IOCTL_RTT_GET_SETUP: {
      const RTT_SETUP setup = engine.ReadSetup();
      std::memcpy(out + 1, &setup, sizeof setup);
      Finish(out, RTT_RESULT_DONE, kSetupOutLength, returned);
      break;
    }
    case IOCTL_RTT_PLAY_TUNE:
      engine.StartTune(in[0]);
      Finish(out, RTT_RESULT_DONE, 0, returned);
      break;
  }
  return ce::TRUE;
}

}  // namespace realtime
