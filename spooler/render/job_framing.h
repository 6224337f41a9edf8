// The framing of every printed job: beeps before, the "PRINTING" text, the
// first page, the content, the last band, the closing logo, the cut, the
// idle text and the beeps after.
#pragma once

#include <functional>

#include "spooler/render/job_context.h"

namespace spooler {

// What the content asks of the rest of the framing.
enum class ContentEnd {
  Finish,         // last band, logo and cut follow
  SkipToIdleText  // the clock command: straight to the idle text
};

// Runs the framing around `content`, which interprets the job's bytes.
void PrintFramedJob(JobContext& job, const std::function<ContentEnd(JobContext&)>& content);

// Interprets the job held in the job context and prints it, framed.
void interpretJob(JobContext& job);

}  // namespace spooler
