// The control codes of "RTT1:": argument checks and dispatch.
//
// RTT_IOControl hands every call to DispatchControlCode, which checks the
// buffers against what the code reads and writes, then acts through the
// engine's command interface. A call whose buffers are too short (or
// missing) is refused before anything happens.
#pragma once

#include <optional>

#include "drivers/realtime/line_queue.h"
#include "drivers/realtime/rtt_interface.h"

namespace realtime {

// What the control codes do to the engine beyond the line queue.
class EngineCommands {
 public:
  virtual ~EngineCommands() = default;
  virtual LineQueue& Queue() = 0;
  // Empties the queue, returns the ramp to rest and clears the printing flag.
  virtual void ResetEngine() = 0;
  virtual void ApplyOutputs(BYTE operation, BYTE value) = 0;
  virtual void StartTune(BYTE number) = 0;
  virtual RTT_STATE ReadState() const = 0;
  virtual RTT_SETUP ReadSetup() const = 0;
  virtual void WriteSetup(const RTT_SETUP& setup) = 0;
};

// The smallest input and output buffers a call needs. For the queueing codes
// the input size follows from the count in byte 0, so `in`/`inLength` are
// looked at (only within inLength). Empty for an unknown code.
struct BufferNeeds {
  DWORD in = 0;
  DWORD out = 0;
};
std::optional<BufferNeeds> RequiredBuffers(DWORD code, const BYTE* in, DWORD inLength);

// One control call. Returns TRUE for every known code whose buffers suffice.
// Unknown code: FALSE, nothing touched. Short or missing buffer: FALSE, last
// error ERROR_INSUFFICIENT_BUFFER, buffers untouched, *returned = 0.
// No line queue storage for a queueing code: FALSE, ERROR_NOT_READY.
ce::BOOL DispatchControlCode(EngineCommands& engine, DWORD code, const BYTE* in, DWORD inLength, BYTE* out,
                             DWORD outLength, DWORD* returned);

}  // namespace realtime
