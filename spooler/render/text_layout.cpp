#include "spooler/render/text_layout.h"

namespace spooler {

void flushText(JobContext& job, int endOfLine) {
  // FIXME: measure, justify and draw the pending text into the page memory.
  pendingTextCount = 0;
}

}  // namespace spooler
