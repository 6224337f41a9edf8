// What the interpreter did with a job, for whoever watches from the host
// (the console's job traces, ploven-render --trace). With no observer
// nothing is recorded: each hook is one test of a null pointer.
#pragma once

#include <cstdint>

namespace spooler {

// What one run of a job's bytes was.
enum class TraceKind {
  Escape,         // an escape sequence (its name and effect: escape_names.h)
  Control,        // a control code with a meaning of its own (LF, CR, FF, SO, …)
  Text,           // text gathered for the line
  Skipped,        // stray control bytes and what follows them up to the next ESC, runs of GS
  DeviceCommand,  // ESC ESC d at the start of a job
  HpglJob,        // the job is HP-GL/2 (ESC % 0 B) and is not traced further
};

class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // A job reaches the interpreter: `received` bytes came; `interpreted` of
  // them (at `data`, after macro expansion and the trailing NULs) are read;
  // `printed` is false for a frame that prints nothing (program image,
  // settings, a job too short).
  virtual void JobStarted(const std::uint8_t* data, unsigned received, unsigned interpreted,
                          bool printed) = 0;
  // One run of `length` bytes at offset `at` of the interpreted job.
  virtual void Step(TraceKind kind, unsigned at, const std::uint8_t* bytes, unsigned length) = 0;
  virtual void JobEnded() = 0;
};

// The observer of every job is render.pJobObserver (render_state.h).

}  // namespace spooler
