#include "spooler/render/hpgl_mode.h"

namespace spooler {

void runHpgl(JobContext& job) {
  // FIXME: read the job as HP-GL/2 with PCL raster graphics; until then an
  // HP-GL/2 job prints as an empty body inside its framing.
  static_cast<void>(job);
}

}  // namespace spooler
