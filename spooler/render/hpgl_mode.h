// HP-GL/2 jobs: a job that starts with ESC % 0 B is read as HP-GL/2 with PCL
// raster graphics.
#pragma once

#include "spooler/render/job_context.h"

namespace spooler {

// Interprets the whole job as HP-GL/2.
void runHpgl(JobContext& job);

}  // namespace spooler
