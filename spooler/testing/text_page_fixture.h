// A job on a page memory of its own for the text layout's tests: a device
// root with the template's fonts and the printer fonts installed, a fake
// printer that keeps every band, and a page memory with guard rows below its
// last row, so that anything drawn past the page memory shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"
#include "spooler/render/job_context.h"
#include "spooler/render/render_state.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler::testing {

// The ink of a stretch of rows: the box around the black dots (left, top,
// right, bottom exclusive; all 0 without ink), the number of black dots and
// a hash of the rows.
struct Ink {
  int left = 0, top = 0, right = 0, bottom = 0;
  int dots = 0;
  std::uint64_t hash = 0;
  bool Empty() const { return dots == 0; }
};

class TextPageTest : public SpoolerTest {
 protected:
  // Rows of memory below image row 1151 that nothing may touch.
  static constexpr int kGuardRows = 64;

  TextPageTest();
  ~TextPageTest() override;
  // Every test ends with the guard rows untouched.
  void TearDown() override;

  // Opens a job and its first page, as the framing does.
  void Begin();
  // Puts the bytes into the pending text, as the text language gathers it.
  static void Pending(std::string_view bytes);
  // Gathers the bytes and draws them: flushText(job, endOfLine).
  void Text(std::string_view bytes, bool endOfLine = false);
  // Ends the line and feeds as the text language's line feed does.
  void LineFeed();

  // Prints a whole job through the text language, as the print timer does
  // (with cut-sheet feeder mode off); the bands land in `printer`.
  void PrintJob(const std::string& bytes);
  // Every row of every band printed, as the paper shows them.
  std::vector<const std::uint8_t*> PaperRows() const;

  // Ink of image rows [top, bottom) of the page memory.
  static Ink PageInk(int top = 0, int bottom = 1152);
  // Ink of a band the fake printer was handed.
  Ink BandInk(std::size_t band) const;
  // True while the guard rows below the page memory are untouched.
  bool GuardIntact() const;

  // One piece of text as plain GDI draws it: its font, its text and the top
  // left corner of its cell.
  struct Draw {
    ce::LOGFONTW font;
    std::u16string text;
    int x = 0, y = 0;
  };
  // The ink that plain GDI draws for the pieces on a white page of its own:
  // what a correct layout must produce.
  static Ink ReferenceInk(const std::vector<Draw>& draws);
  // Metrics of a font as the page memory's context gives them.
  static ce::TEXTMETRICW Metrics(const ce::LOGFONTW& logical);
  static int Width(const ce::LOGFONTW& logical, std::u16string_view text);

  // Writes the bands printed so far as one strip of paper, a PNG file in
  // `folder` (for looking at a job); returns its path or "".
  std::string SaveBandsPng(const std::string& folder, const std::string& name) const;

  JobContext& job = render.jobContext;
  FakePrinter printer;

 private:
  ce::HDC dc_ = nullptr;
  ce::HBITMAP bitmap_ = nullptr;
  ce::HGDIOBJ oldBitmap_ = nullptr;
  std::uint8_t* memory_ = nullptr;  // guard rows, then the page memory
  std::vector<std::uint8_t> info_;
};

// Ink of 72-byte rows, one bit per dot, 0 = black.
Ink InkOfRows(const std::vector<const std::uint8_t*>& rows, int top);

}  // namespace spooler::testing
