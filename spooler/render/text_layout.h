// Text layout: the pending text of the job is measured, justified and drawn
// into the page memory with the job's current face and attributes.
#pragma once

#include "spooler/render/job_context.h"

namespace spooler {

// Draws the pending text (pendingText, pendingTextCount) as one piece of the
// current line; with `endOfLine` the line is finished (justified, drawn, and
// the pieces of the line released). Leaves no text pending.
void flushText(JobContext& job, int endOfLine);

}  // namespace spooler
