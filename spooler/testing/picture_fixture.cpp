/*
 * Converts between small text drawings and image bytes in both directions, and runs jobs on a page
 * memory fenced by guard rows. BmpOf makes the input for a test, Begin or Run brings it into the
 * open job, and PageArt reads the result back through ArtOf for comparison. The fixture points the
 * global render state at its own buffers and clears those pointers when it ends. TearDown fails a
 * test whose drawing changed a guard row.
 */
#include "spooler/testing/picture_fixture.h"

#include <algorithm>
#include <cstring>

#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_language.h"

namespace spooler::testing {

namespace {

// Neither all white (0xFF) nor all black (0x00), so a stray byte of either kind shows.
constexpr std::uint8_t kGuard = 0xA5;

// BMP fields are stored low byte first: 0x0136 becomes 36 01.
void Put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// The highest bit of a byte is its leftmost dot, so x = 10 is bit 0x20 of byte 1. Columns beyond a
// short row's bytes are left out.
Art ArtOf(const std::vector<std::vector<std::uint8_t>>& rows, int width) {
  Art art;
  for (const auto& row : rows) {
    std::string line;
    for (int x = 0; x < width && x / 8 < static_cast<int>(row.size()); ++x)
      line.push_back(row[x / 8] & (0x80 >> (x % 8)) ? '.' : '#');
    // For a row without black, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // line is erased. "##.." is cut at 2 and leaves "##".
    line.erase(line.find_last_not_of('.') + 1);
    art.push_back(line);
  }
  return art;
}

std::string BmpOf(const Art& art, BmpForm form) {
  // Starting at 1 keeps the width valid for a drawing without rows or with empty rows only.
  int width = 1;
  for (const std::string& row : art) width = std::max(width, static_cast<int>(row.size()));
  const int height = static_cast<int>(art.size());
  const int colours = form.depth == 24 ? 0 : 1 << form.depth;
  // BMP rows are padded to whole 4-byte units: 33 columns of one bit give (33 + 31) / 32 * 4 = 8
  // bytes.
  const int pitch = (width * form.depth + 31) / 32 * 4;
  std::string pixels;
  for (int k = 0; k < height; ++k) {
    // A bottom-up file stores the last image row first.
    const std::string& row = art[form.topDown ? k : height - 1 - k];
    std::string bytes(pitch, '\0');
    for (int x = 0; x < width; ++x) {
      const bool black = x < static_cast<int>(row.size()) && row[x] == '#';
      switch (form.depth) {
        case 1:
          // A set bit selects index 1, which is white in the normal table and black in the
          // inverted one. This must agree with the grey chosen for one-bit tables below.
          if (black == form.invertedTable) bytes[x / 8] = static_cast<char>(bytes[x / 8] | (0x80 >> (x % 8)));
          break;
        case 4:  // index 3 of 16: light grey; index 12: dark grey
          // The even column takes the high half of the byte, so "#." becomes 0xC3.
          bytes[x / 2] = static_cast<char>(bytes[x / 2] | ((black ? 12 : 3) << (x % 2 == 0 ? 4 : 0)));
          break;
        case 8:  // index 200: light grey; index 7: dark grey
          bytes[x] = static_cast<char>(black ? 7 : 200);
          break;
        default:  // dark red or light yellow
          // Pixels are stored as blue, green, red.
          bytes[3 * x] = static_cast<char>(black ? 0x10 : 0x60);
          bytes[3 * x + 1] = static_cast<char>(black ? 0x10 : 0xF0);
          bytes[3 * x + 2] = static_cast<char>(black ? 0xA0 : 0xF0);
          break;
      }
    }
    pixels += bytes;
  }
  std::string table;
  for (int k = 0; k < colours; ++k) {
    std::uint8_t grey = 0;
    if (form.depth == 1) grey = (k == 1) != form.invertedTable ? 0xFF : 0x00;
    if (form.depth == 4) grey = static_cast<std::uint8_t>(k == 3 ? 0xC0 : k == 12 ? 0x40 : 0x00);
    if (form.depth == 8) grey = static_cast<std::uint8_t>(k == 200 ? 0x90 : k == 7 ? 0x70 : 0x00);
    // A table entry is blue, green and red, equal here to give a grey, and a zero byte.
    table += std::string(3, static_cast<char>(grey)) + '\0';
  }
  std::string file = "BM";
  // The pixels follow the 14-byte file header, the 40-byte info header and the table: at 62 for
  // one bit, where the table has two entries, and at 54 for 24 bits, which has none.
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(table.size());
  Put32(file, offset + static_cast<std::uint32_t>(pixels.size()));
  Put32(file, 0);
  Put32(file, offset);
  Put32(file, 40);
  Put32(file, static_cast<std::uint32_t>(width));
  // A negative height marks a top-down file; the cast stores it in two's complement.
  Put32(file, static_cast<std::uint32_t>(form.topDown ? -height : height));
  Put16(file, 1);
  Put16(file, static_cast<std::uint16_t>(form.depth));
  Put32(file, 0);
  Put32(file, static_cast<std::uint32_t>(pixels.size()));
  Put32(file, 2835);
  Put32(file, 2835);
  Put32(file, 0);
  Put32(file, 0);
  return file + table + pixels;
}

// The base class has already reset the render state and the printer member has installed itself,
// so what is set here stays.
PictureTest::PictureTest() {
  // Guard rows on both sides of the page memory: below image row 1151 (at
  // the start of memory) and above image row 0 (past its end).
  memory_.assign(kPageBytes + 2 * std::size_t(kGuardRows) * kPageRowBytes, kGuard);
  render.pPageBits = memory_.data() + std::size_t(kGuardRows) * kPageRowBytes;
  std::memset(render.pPageBits, 0xFF, kPageBytes);
  info_.assign(kPageInfoSize, 0);
  FillPageInfo(info_.data());
  render.pPageInfo = info_.data();
  render.nPageWidth = kPageWidth;
  render.nPageHeight = kPageHeight;
  render.nPageRowBytes = kPageRowBytes;
  render.menuPrintout = 0;
  render.printLogo = 0;
}

// An open job is ended while the page buffers still exist; the global pointers are then cleared
// because the buffers die with the fixture.
PictureTest::~PictureTest() {
  if (render.jobContext.isOpen) endJob(render.jobContext);
  render.pPageBits = nullptr;
  render.pPageInfo = nullptr;
}

// gtest calls TearDown before the destructor, so the buffers can still be examined.
void PictureTest::TearDown() { EXPECT_TRUE(GuardsIntact()) << "rows outside the page memory were drawn"; }

void PictureTest::Begin(const std::string& bytes) {
  ASSERT_TRUE(beginJob(render.jobContext, static_cast<unsigned>(bytes.size())));
  std::memcpy(render.jobContext.data, bytes.data(), render.jobContext.length);
  startPage(render.jobContext);
  // Drops the calls made while opening, so that a test sees only those that follow.
  printer.Take();
}

void PictureTest::Run(const std::string& bytes) {
  Begin(bytes);
  RunByteLoop(render.jobContext, 0);
}

Art PictureTest::PageArt(int top, int bottom, int width) {
  std::vector<std::vector<std::uint8_t>> rows;
  for (int r = top; r < bottom; ++r) rows.emplace_back(PageRow(r), PageRow(r) + kPageRowBytes);
  return ArtOf(rows, width);
}

bool PictureTest::GuardsIntact() const {
  const std::size_t guard = std::size_t(kGuardRows) * kPageRowBytes;
  const auto intact = [](auto from, auto to) {
    return std::all_of(from, to, [](auto b) { return b == kGuard; });
  };
  return intact(memory_.begin(), memory_.begin() + guard) && intact(memory_.end() - guard, memory_.end());
}

}  // namespace spooler::testing
