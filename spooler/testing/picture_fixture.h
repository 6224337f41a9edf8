// Pictures for the tests of bit images, raster images, logos and HP-GL/2: a
// job on a page memory with guard rows above and below it, a fake printer,
// BMP files made from little drawings, and drawings compared with the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spooler/render/job_context.h"
#include "spooler/render/render_state.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler::testing {

// A drawing: one string per row, '#' black and anything else white.
using Art = std::vector<std::string>;

// The rows of a 576-dot-wide surface (72 bytes each, set bit white) as a
// drawing of the columns [0, width), trailing white cut off.
Art ArtOf(const std::vector<std::vector<std::uint8_t>>& rows, int width = 576);

// A BMP file of `art` (width: the longest row), with the depth, colour
// table and row order given. For one bit, `invertedTable` puts white at
// index 0 (and the bits to match), as some writers do.
struct BmpForm {
  int depth = 1;
  bool topDown = false;
  bool invertedTable = false;
};
std::string BmpOf(const Art& art, BmpForm form = {});

class PictureTest : public SpoolerTest {
 protected:
  static constexpr int kGuardRows = 16;

  PictureTest();
  ~PictureTest() override;
  void TearDown() override;

  // Opens a job holding `bytes` and its first page, as the framing does.
  void Begin(const std::string& bytes = std::string(16, '\0'));
  // The job's bytes through the text language's byte loop (no framing).
  void Run(const std::string& bytes);
  // Image rows [top, bottom) of the page memory as a drawing.
  static Art PageArt(int top, int bottom, int width = 576);
  bool GuardsIntact() const;

  FakePrinter printer;
  JobContext& job = render.jobContext;

 private:
  std::vector<std::uint8_t> memory_;
  std::vector<std::uint8_t> info_;
};

}  // namespace spooler::testing
