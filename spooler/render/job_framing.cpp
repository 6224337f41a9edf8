/*
 * Carries a job held in memory through to paper: interpretJob has it prepared, tells the observer
 * and passes it to PrintFramedJob, which runs the content between beeps, status text, last band,
 * logo and cut. The content steers the later steps through shared render fields, so their defaults
 * are set before it runs. A SkipToIdleText result leaves out band, logo and cut, but not the beeps
 * after the job.
 */
#include "spooler/render/job_framing.h"

#include <cstdio>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/base/status_display.h"
#include "spooler/render/job_trace.h"
#include "spooler/render/logos.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_language.h"

namespace spooler {

namespace {

void SendCut(int mode) {
  SendEscape(mode == 2 ? pagedrv::CUT_MODE_2 : pagedrv::CUT_MODE_1);
  SendStartPrint();
}

// The job's own choice outranks the setting and lasts for one cut: with cutOverride set and
// cutMode 0 nothing is cut, yet the override is still cleared.
void CutPaper() {
  if (render.cutOverride == 0) {
    if (Settings.cutSheetFeederMode != 0) SendCut(Settings.cutSheetFeederMode == 2 ? 2 : 1);
    return;
  }
  if (render.cutMode == 2 || render.cutMode == 1) SendCut(render.cutMode);
  render.cutOverride = 0;
}

void EndLastBand(JobContext& job) {
  // PrintFramedJob clears this flag before the content runs, so the carry-over is flushed unless
  // the content sets it.
  if (render.formFeedLast == 0) {
    flushBand(job, job.carryOver);
  } else if (job.pageOpen == 1) {
    if (shared.dcPrinter->EndPage() < 1) {
      char text[64];
      std::snprintf(text, sizeof text, "dcPrinter.EndPage = %u", unsigned{ce::GetLastError()});
      WriteLog("ERR7", text);
    }
    job.pageOpen = 0;
  }
}

}  // namespace

void PrintFramedJob(JobContext& job, const std::function<ContentEnd(JobContext&)>& content) {
  for (int i = 0; i < Settings.beepsBefore; ++i) {
    SendSound(1);
    ce::Sleep(100);
  }
  if (job.length > 3) ShowStatusLine(PrintingText());
  startPage(job);
  render.formFeedLast = 0;
  render.printLogo = 1;

  if (content(job) == ContentEnd::Finish) {
    EndLastBand(job);
    if (render.printLogo) {
      ce::Sleep(1);
      startPage(job);
      printClosingLogo(job);
    }
    render.menuPrintout = 0;
    CutPaper();
  }

  if (!shared.bMenuActive) ShowStatusLine(ReadyText());
  for (int i = 0; i < Settings.beepsAfter; ++i) {
    ce::Sleep(100);
    SendSound(1);
  }
}

void interpretJob(JobContext& job) {
  JobObserver* observer = render.pJobObserver;
  // Taken before PrepareJob, which may change job.length; the observer gets both counts.
  const unsigned received = job.length;
  const bool print = PrepareJob(job);
  if (observer != nullptr) observer->JobStarted(job.data, received, job.length, print);
  if (print) PrintFramedJob(job, RunJobContent);
  if (observer != nullptr) observer->JobEnded();
}

}  // namespace spooler
