// A job observer that writes what the interpreter did as JSON: every
// escape sequence with its name, meaning and parameters (or that it had no
// effect, or was not understood), control codes, text runs as drawn, and
// the bytes that were skipped. Host-side: the device's programs install it
// to write traces beside the paper, ploven-render for --trace.
//
// A trace:
//   {"job": "17", "received": 120, "interpreted": 118, "printed": true,
//    "startedAt": "…Z", "endedAt": "…Z", "truncated": false,
//    "summary": {"commands": 5, "ignored": 1, "unknown": 1, "controls": 9,
//                "textBytes": 80, "skippedBytes": 2},
//    "steps": [{"at": 0, "bytes": "1B 45", "kind": "command", "name": "ESC E",
//               "meaning": "bold on", "params": []}, …]}
// Step kinds: command, ignored (read, no effect), unknown (not understood),
// control, text ("text": the characters), skipped, device-command, hpgl,
// frame (a job that prints nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "spooler/render/job_trace.h"

namespace spooler {

class JobTraceRecorder final : public JobObserver {
 public:
  // Gets the trace of each job as JSON text when the job ends, with the
  // host time it ended (ms since 1970).
  using Sink = std::function<void(const std::string& trace, std::int64_t endedMs)>;
  // `label` names each job as it starts ("17"; "" gives "job").
  using Label = std::function<std::string()>;

  static constexpr std::size_t kMaxSteps = 20000;

  JobTraceRecorder(Sink sink, Label label = nullptr);
  ~JobTraceRecorder() override;

  void JobStarted(const std::uint8_t* data, unsigned received, unsigned interpreted, bool printed) override;
  void Step(TraceKind kind, unsigned at, const std::uint8_t* bytes, unsigned length) override;
  void JobEnded() override;

 private:
  struct State;
  void FlushText();
  Sink sink_;
  Label label_;
  State* state_;
};

}  // namespace spooler
