// The pictures printed from BMP files: the closing logo that ends a job and
// the key image that the raw print port or the serial intake stores as
// "\keys.bmp" and has printed at once, outside the spool (bmp_file.h says
// which files are taken).
#pragma once

#include "spooler/base/printer_context.h"
#include "spooler/render/job_context.h"

namespace spooler {

// Prints the logo of the LOGO setting on the page the job framing has just
// started: its top 576 rows at most, at the left edge, in its own width (cut
// to 576 dots). A missing file logs "ERR9" "could not Open LogoFileName", a
// refused one "ERR9" with the reason; neither prints anything.
void printClosingLogo(JobContext& job);

// Prints "\keys.bmp" on a printer drawing context of its own, in pages of
// 576 rows from the top, each declared 576 rows long, then cuts as the job's
// cut choice or the setting says. Missing: nothing happens; refused: "ERR8"
// with the reason. Runs on the thread of the intake that received it.
void printKeyImage();
// The same on `printer` (a test's printer, or the one printKeyImage makes).
void PrintKeyImageOn(PrinterDC& printer);

}  // namespace spooler
