/*
 * Puts BMP pictures on paper as printer pages of at most 576 rows, each followed by a start-print
 * escape and added to the printed total. printClosingLogo draws a single page on the shared
 * printer and relies on its caller to have started that page. The key image is a whole document of
 * its own, with as many pages as the picture needs, and makes its own cut at the end.
 */
#include "spooler/render/logos.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/base/text_codec.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/upcalls.h"
#include "spooler/render/bmp_file.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"

namespace spooler {

namespace {

void LogEndPageFailure(const char* code) {
  char text[64];
  // The error code has to be read right after the failed EndPage, before another call can replace
  // it.
  std::snprintf(text, sizeof text, "dcPrinter.EndPage = %u", unsigned{ce::GetLastError()});
  WriteLog(code, text);
}

void SetPageLength(PrinterDC& printer, int rows) {
  const std::int32_t length = rows;
  SendEscape(printer, pagedrv::SET_PAGE_LENGTH, &length, sizeof length);
}

// Draws the rows at the top left of the printer's page, in their own size.
void DrawRows(PrinterDC& printer, const BmpRows& rows) {
  printer.StretchDIBits(0, 0, rows.width, rows.rows, 0, 0, rows.width, rows.rows, rows.bits.data(),
                        reinterpret_cast<const ce::BITMAPINFO*>(rows.info.data()), ce::DIB_RGB_COLORS,
                        ce::SRCCOPY);
}

void AddPrintedRows(int rows) {
  Settings.sumLen += static_cast<std::uint32_t>(rows);
  WritePrintedTotal();
}

void SendCut(PrinterDC& printer, int mode) {
  // Modes other than 1 and 2 cut nothing, so callers can pass the setting or the job's choice as
  // it stands.
  if (mode != 1 && mode != 2) return;
  SendEscape(printer, mode == 2 ? pagedrv::CUT_MODE_2 : pagedrv::CUT_MODE_1);
  SendStartPrint(printer);
}

}  // namespace

void printClosingLogo(JobContext& job) {
  const std::u16string path = upcalls.logoFilePath(Settings.logo);
  std::unique_ptr<BmpFile> logo;
  std::string why;
  switch (BmpFile::Open(path, BmpFile::Signature::Required, &logo, &why)) {
    case BmpFile::Status::Missing:
      WriteLog("ERR9", "could not Open LogoFileName");
      return;
    case BmpFile::Status::Refused:
      WriteLog("ERR9", "Logo refused (" + why + "): " + ce::text::Cp1251FromWide(path));
      return;
    case BmpFile::Status::Ok:
      break;
  }
  BmpRows rows;
  // Read before the first escape is sent, so an unreadable file leaves the page undrawn. A 700-row
  // logo gives 576 rows, a one-row logo a page of length 1.
  if (!logo->ReadRows(0, std::min(logo->Height(), kBandRows), kPageWidth, &rows)) {
    WriteLog("ERR9", "Logo refused (unreadable): " + ce::text::Cp1251FromWide(path));
    return;
  }

  ce::Sleep(1);
  SetPageLength(*shared.dcPrinter, rows.rows);
  DrawRows(*shared.dcPrinter, rows);
  ce::Sleep(1);
  if (shared.dcPrinter->EndPage() < 1) LogEndPageFailure("ERR9");
  SendStartPrint();
  job.pageOpen = 0;
  AddPrintedRows(rows.rows);
}

void PrintKeyImageOn(PrinterDC& printer, const char16_t* path) {
  ce::DOCINFOW info{};
  info.cbSize = 20;
  info.lpszDocName = u"Печать теста";
  printer.StartDoc(&info);
  if (printer.StartPage() < 0) {
    printer.AbortDoc();
    return;
  }
  printer.SetTextAlign(0);
  // Sent once for the whole document; the later pages do not repeat it.
  SetPageLength(printer, kBandRows);
  ApplyBrightness(printer);
  ReadEngineStatus(printer);
  SendStartPrint(printer);

  std::unique_ptr<BmpFile> image;
  std::string why;
  // The stored file begins with ESC ESC * where a BMP has its signature, so the signature is not
  // checked.
  const BmpFile::Status status = BmpFile::Open(path, BmpFile::Signature::Ignored, &image, &why);
  if (status != BmpFile::Status::Ok) {
    if (status == BmpFile::Status::Refused) WriteLog("ERR8", "Key image refused (" + why + ")");
    printer.AbortDoc();
    return;
  }

  // Pages of 576 rows from the top; the last is declared as long as the rest.
  for (int top = 0; top < image->Height();) {
    BmpRows rows;
    if (!image->ReadRows(top, kBandRows, kPageWidth, &rows)) {
      WriteLog("ERR8", "Key image refused (unreadable)");
      printer.AbortDoc();
      return;
    }
    DrawRows(printer, rows);
    if (printer.EndPage() < 1) LogEndPageFailure("ERR8");
    SendStartPrint(printer);
    // Each page counts in full while top moves by the rows read: a picture of 1000 rows prints as
    // 576 and 424 but adds 1152.
    AddPrintedRows(kBandRows);
    top += rows.rows;
    // The first page was started before the file was opened, so another is begun only when rows
    // remain.
    if (top < image->Height() && printer.StartPage() < 0) {
      printer.AbortDoc();
      return;
    }
  }
  printer.EndDoc();

  // With cutMode 0 nothing is cut and the override stays set; another mode uses it up. The setting
  // counts only when there is no override.
  if (render.cutOverride != 0) {
    SendCut(printer, render.cutMode);
    if (render.cutMode != 0) render.cutOverride = 0;
  } else {
    SendCut(printer, Settings.cutSheetFeederMode);
  }
}

void printKeyImage(const char16_t* path) {
  PrinterDC printer;
  ce::HDC dc = ce::CreateDC(u"pagedrv.dll", nullptr, u"LPT1:", nullptr);
  if (dc == nullptr) return;
  printer.Attach(dc);
  PrintKeyImageOn(printer, path);
  // Detached first, so that printer no longer holds the handle when DeleteDC frees it.
  printer.Attach(nullptr);
  ce::DeleteDC(dc);
}

}  // namespace spooler
