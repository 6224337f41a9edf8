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

// Prints the key-image file at `path` ("\keys.bmp" as the intake stores it)
// on a printer drawing context of its own, in pages of 576 rows from the
// top, each declared 576 rows long, then cuts as the job's cut choice or the
// setting says. Missing: nothing happens; refused: "ERR8" with the reason.
// It prints at once: the printer turn (printer_turn.h) calls it when no other
// document is on the printer.
void printKeyImage(const char16_t* path);
// The same on `printer` (a test's printer, or the one printKeyImage makes).
void PrintKeyImageOn(PrinterDC& printer, const char16_t* path = u"\\keys.bmp");

}  // namespace spooler
