// The text printer language: a job's bytes from first to last. Macro
// expansion, the size checks, the maintenance frames (program image,
// settings dump, remote settings), the device commands (ESC ESC d), the byte
// loop with its control codes and text gathering, and the line feed.
//
// No byte at or past `length` is ever read, whatever a sequence claims: a
// sequence or tag cut off by the end of the job ends there.
#pragma once

#include <cstdint>

#include "spooler/render/job_context.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/render_state.h"

namespace spooler {

// 180 dots per inch across the head; 384 page-memory rows per inch of text.
inline constexpr float kDotsPerInch = 180.0f;
inline constexpr double kRowsPerInch = 384.0;
// Characters the byte loop gathers before it drops the rest of a line.
inline constexpr int kMaxPendingCharacters = 254;
// Shortest program image a job may carry.
inline constexpr unsigned kMinProgramImageJob = 150000;

// How pending text is drawn: render.pTextFlush.
inline void FlushPendingText(JobContext& job, int endOfLine) { render.pTextFlush(job, endOfLine); }

// Dots of a horizontal position in inches: trunc(inches × 180 + 0.5).
int DotsOf(float inches);

// Steps before the framing: macro expansion, size checks and the
// maintenance frames. False when the job is done (too short, or a frame
// that prints nothing); true when it is to be printed inside its framing.
bool PrepareJob(JobContext& job);

// The printed content inside the framing: mode selection, device command,
// byte loop and end of content.
ContentEnd RunJobContent(JobContext& job);

// Rewrites a job that starts with "<MACRO>" (after an ESC ESC d head) in
// place: "<!ESC …>" tags become the bytes they name, "<!SYN …>" tags set
// the clock. Updates `length`.
void ExpandMacros(JobContext& job);

// The clock text "DD.MM.YYYY HH:MM:SS" at `at` (read from at most 20 bytes)
// as "<!SYN" and the HP-GL/2 preamble give it: with a day of 1–31, a month
// of 1–12 and a year of 2007–2099 the time of day is compared with the clock
// last shown and the clock set when they differ by more than 30 s. True when
// the date passed that check.
bool SynchroniseClock(const JobContext& job, unsigned at);

// The byte loop from `start` to the end of the job.
void RunByteLoop(JobContext& job, unsigned start);

// A line feed: the line is drawn and the position moves down.
void LineFeed(JobContext& job);

}  // namespace spooler
