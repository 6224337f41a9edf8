/*
 * Carries a job to the roll printer band by band, out of a page memory of two halves. beginJob
 * opens the document, startPage clears the memory, checkOverflow watches the rows as graphics are
 * drawn, printBand sends them and endJob closes the document. Image rows 576 to 1151 are the
 * overflow: they lie in the first half of the memory and are moved into the second once a new page
 * has started. The counters and positions in the job context link these steps.
 */
#include "spooler/render/job_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/status_display.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"

namespace spooler {

namespace {

void LogLastError(const char* code, const char* what) {
  // The error number is read before WriteLog runs, since calls made while logging could replace
  // it.
  char text[64];
  std::snprintf(text, sizeof text, "dcPrinter.%s = %u", what, unsigned{ce::GetLastError()});
  WriteLog(code, text);
}

// The 41472-byte overflow half copied aside, or nullptr (logged with
// `code`) when there is no memory for it.
std::uint8_t* CopyOverflow(const char* code) {
  auto* copy = new (std::nothrow) std::uint8_t[kHalfPageBytes];
  if (copy == nullptr) {
    WriteLog(code, "Could not allocate 41K");
    return nullptr;
  }
  if (render.pPageBits != nullptr) std::memcpy(copy, render.pPageBits, kHalfPageBytes);
  return copy;
}

// Takes ownership of the copy and frees it even when there is no page memory. With nullptr, when
// no copy could be made, the band half is left as it is.
void PutIntoBand(std::uint8_t* copy) {
  if (copy == nullptr) return;
  if (render.pPageBits != nullptr) std::memcpy(render.pPageBits + kHalfPageBytes, copy, kHalfPageBytes);
  delete[] copy;
}

// Sleeps one second per pass until `cleared` holds, keeping the liveness
// file fresh every 30 passes and the clock line drawn; `eachPass` runs
// before the status is read again.
template <typename Cleared, typename EachPass>
EngineStatus WaitWhile(Cleared cleared, EachPass eachPass) {
  EngineStatus status{};
  for (unsigned pass = 1;; ++pass) {
    ce::Sleep(1000);
    if (pass % 30 == 29) WriteLivenessFile();
    DrawClockLine();
    eachPass();
    status = ReadEngineStatus();
    if (cleared(status)) return status;
  }
}

}  // namespace

bool beginJob(JobContext& job, unsigned size) {
  const unsigned length = std::min<unsigned>(size, kJobLimit);
  auto* data = new (std::nothrow) std::uint8_t[std::max(length, 1u)]();
  if (data == nullptr) return false;
  // Reached only once the buffer exists. The reset overwrites job.data without freeing it, so an
  // earlier job must have gone through endJob.
  job = JobContext{};
  job.data = data;
  job.length = length;
  render.pendingTextCount = 0;
  std::memset(render.rasterRow, 0xFF, kPageRowBytes);
  std::memset(render.seedRow, 0xFF, kPageRowBytes);

  if (shared.dcPrinter->IsOpen()) {
    ce::DOCINFOW info{};
    info.cbSize = 20;
    info.lpszDocName = u"Печать теста";
    if (shared.dcPrinter->StartDoc(&info) < 1) LogLastError("ERR6", "StartDoc");
  }
  job.isOpen = 1;
  return true;
}

void startPage(JobContext& job) {
  if (!shared.dcPrinter->IsOpen()) return;
  if (shared.dcPrinter->StartPage() < 1) {
    LogLastError("ERR6", "StartPage");
    shared.dcPrinter->AbortDoc();
    return;
  }
  shared.dcPrinter->SetTextAlign(0);
  ApplyBrightness();
  ReadEngineStatus();
  SendStartPrint();

  if (render.pPageBits != nullptr) std::memset(render.pPageBits, 0xFF, kPageBytes);
  if (render.pPageInfo != nullptr) FillPageInfo(render.pPageInfo);
  job.posXInch = job.posYInch = job.penXInch = job.penYInch = 0;
  job.posX = job.posY = 0;
  job.textBottom = 0;
  job.pageOpen = 1;
}

void waitEngineReady(JobContext&) {
  EngineStatus status = ReadEngineStatus();
  // Both conditions are tested again after each wait, using the status that ended it: if the lid
  // closes over a paper break, the paper wait follows.
  for (;;) {
    const std::uint8_t sensors = status[2];
    if (!(sensors & pagedrv::STATUS_LID_CLOSED)) {
      ShowStatusLine(LidOpenText());
      SignalAlarm(true);
      SendSound(2);
      status =
          WaitWhile([](const EngineStatus& s) { return (s[2] & pagedrv::STATUS_LID_CLOSED) != 0; }, [] {});
    } else if (sensors & pagedrv::STATUS_PAPER_BREAK) {
      SendSound(2);
      ShowStatusLine(PaperBreakText());
      status = WaitWhile([](const EngineStatus& s) { return (s[2] & pagedrv::STATUS_PAPER_BREAK) == 0; },
                         [] { SendIndicators(3, 1); });
    } else {
      return;
    }
    ShowStatusLine(PrintingText());
    SignalAlarm(false);
  }
}

void RemoveRightEdgeStripe(int rows) {
  if (rows <= 0 || render.pPageBits == nullptr) return;
  rows = std::min(rows, kPageHeight);
  const std::uint8_t* last = PageRow(rows - 1);
  // The search runs leftward along the last row and stops at byte 0, which is never erased; a last
  // row blank from byte 1 on ends the work.
  int column = kPageRowBytes - 1;
  while (column >= 1 && last[column] == 0xFF) --column;
  if (column < 1) return;
  const std::uint8_t top = PageRow(0)[column];
  if (last[column] != top) return;
  if (rows > 2) {
    int differing = 0;
    for (int r = 1; r <= rows - 2; ++r) {
      // The 17th differing row returns before anything is erased, so a rejected stripe stays
      // whole.
      if (PageRow(r)[column] != top && ++differing > 16) return;
    }
  }
  for (int r = 0; r < rows; ++r) PageRow(r)[column] = 0xFF;
}

int bandLength(const JobContext& job) {
  // Text drawn below the graphics of a band (a receipt under its logo)
  // reaches the paper too: the band is never shorter than the deepest text
  // cell drawn into it.
  const int text = std::min(job.textBottom, kBandRows);
  const int len = job.bandFromPosY ? std::max(job.posY, text) : std::max({job.maxRow, job.drawRow, text});
  return std::clamp(len, 0, kPageHeight);
}

int printBand(JobContext& job) {
  if (!shared.dcPrinter->IsOpen()) return -1;
  waitEngineReady(job);
  job.maxRow = std::max(job.maxRow, job.drawRow);
  int len = bandLength(job);
  RemoveRightEdgeStripe(len);

  if (render.pPageBits != nullptr && render.pPageInfo != nullptr) {
    // The image is stored bottom row first, so the source offset counts from the lower end of the
    // band half: 37 rows start at 576 - 37 = 539. Above 576 rows it turns negative and reaches
    // back into the overflow half, for 700 rows to -124.
    shared.dcPrinter->StretchDIBits(
        0, 0, kPageWidth, len, 0, kBandRows - len, kPageWidth, len, render.pPageBits + kHalfPageBytes,
        reinterpret_cast<const ce::BITMAPINFO*>(render.pPageInfo), ce::DIB_RGB_COLORS, ce::SRCCOPY);
  }
  if (len > kBandRows) {
    // The counters drop by the band printed, so 700 drawn rows leave 124 for the next band.
    job.drawRow -= kBandRows;
    job.maxRow -= kBandRows;
    len = kBandRows;
  }
  const std::int32_t pageLength = len;
  SendEscape(pagedrv::SET_PAGE_LENGTH, &pageLength, sizeof pageLength);
  if (shared.dcPrinter->EndPage() < 1) LogLastError("ERR6", "EndPage");
  SendStartPrint();

  Settings.sumLen += static_cast<std::uint32_t>(len);
  WritePrintedTotal();
  job.pageOpen = 0;
  job.printedRows += len;
  return 1;
}

int flushBand(JobContext& job, int carry) {
  printBand(job);
  if (carry == 0) return 1;
  // The overflow is copied before startPage whitens the whole page memory. The second printBand
  // takes its length from the counters the first one lowered.
  std::uint8_t* copy = CopyOverflow("ERM2");
  startPage(job);
  PutIntoBand(copy);
  job.carryOver = 0;
  printBand(job);
  return 1;
}

int checkOverflow(JobContext& job) {
  job.maxRow = std::max(job.maxRow, job.drawRow);
  // From 576 rows on the overflow is only marked; printing waits until the memory is full at 1152.
  if (job.maxRow >= kBandRows) job.carryOver = 1;
  if (job.maxRow < kPageHeight) return 1;

  flushBand(job, 0);
  // startPage zeroes the positions, so they are saved first and put back afterwards, the vertical
  // ones moved up by one band: at 180 dots per inch 576 rows are 3.2 inches, so 5.0 becomes 1.8
  // and 1.0 stops at 0.
  const float posXInch = job.posXInch, posYInch = job.posYInch;
  const float penXInch = job.penXInch, penYInch = job.penYInch;
  std::uint8_t* copy = CopyOverflow("ERME");
  startPage(job);
  PutIntoBand(copy);
  job.carryOver = 0;

  job.posXInch = posXInch;
  job.penXInch = penXInch;
  const double shift = double{kBandRows} / (job.imageDpiY != 0 ? job.imageDpiY : 180);
  job.posYInch = static_cast<float>(std::max(0.0, double{posYInch} - shift));
  job.penYInch = static_cast<float>(std::max(0.0, double{penYInch} - shift));
  return 1;
}

void endJob(JobContext& job) {
  // The buffer is released and isOpen cleared before the printer is tested, so a job without a
  // printer ends too.
  delete[] job.data;
  job.data = nullptr;
  job.isOpen = 0;
  if (!shared.dcPrinter->IsOpen()) return;
  if (shared.dcPrinter->EndDoc() < 1) LogLastError("ERR6", "EndDoc");
  if (shared.dcPrinter->AbortDoc() < 1) LogLastError("ERR6", "AbortDoc");
}

}  // namespace spooler
