/*
 * Takes the place of the printer context and turns the calls made on it into data a test can read.
 * Calls go through Note into one text that Take hands out and empties, while status reads, print
 * starts and the burn index go into plain fields. StretchDIBits sorts images by their source
 * pointer: bits from the page memory become a band copied straight from it, and other bits are
 * really drawn into a temporary bitmap and kept as a picture. The printer that was installed
 * before is put back at the end, so nested fakes must end in reverse order.
 */
#include "spooler/testing/fake_printer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "spooler/base/shared_state.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"

namespace spooler::testing {

FakePrinter::FakePrinter(Record record) : record_(record) {
  // No drawing context stands behind this handle; it is merely non-null until Detach clears it.
  hdc_ = reinterpret_cast<ce::HDC>(0x5EED);
  previous_ = shared.dcPrinter;
  shared.dcPrinter = this;
}

FakePrinter::~FakePrinter() { shared.dcPrinter = previous_; }

int FakePrinter::StartDoc(const ce::DOCINFOW*) {
  if (startDocDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(startDocDelayMs));
  return Note("StartDoc", 1);
}

int FakePrinter::ExtEscape(int code, int inSize, const void* in, int outSize, void* out) {
  // Every answer buffer is filled, whatever the escape.
  if (out != nullptr && outSize > 0) std::memset(out, 0, static_cast<std::size_t>(outSize));
  const auto* bytes = static_cast<const std::uint8_t*>(in);
  switch (code) {
    // The scripted sensor bytes go out one per read, in byte 2 of the answer. With sensors {a, b}
    // the first two reads give a and b, and later ones give steadySensors.
    case pagedrv::GET_STATUS: {
      std::uint8_t status[8] = {};
      status[2] = sensors.empty() ? steadySensors : sensors.front();
      if (!sensors.empty()) sensors.pop_front();
      // A negative outSize becomes 0 here; converted to size_t as it is, it would turn into a huge
      // count. A short buffer gets just the first bytes of the eight.
      if (out != nullptr)
        std::memcpy(out, status, std::min<std::size_t>(std::max(outSize, 0), sizeof status));
      ++statusReads;
      return 1;
    }
    case pagedrv::GET_SETUP:
      return 1;
    case pagedrv::SET_SETUP:
      // Byte 5 exists only from six bytes on; shorter input leaves the last burnIndex as it was.
      if (bytes != nullptr && inSize > 5) burnIndex = bytes[5];
      return 1;
    case pagedrv::SET_PAGE_LENGTH: {
      std::int32_t length = 0;
      // Input shorter than four bytes is noted as "Length 0". The copy also avoids reading an
      // integer through a pointer that may not be aligned.
      if (in != nullptr && inSize >= int(sizeof length)) std::memcpy(&length, in, sizeof length);
      return Note("Length " + std::to_string(length), 1);
    }
    case pagedrv::SET_INDICATORS:
      if (bytes == nullptr || inSize < 2) return Note("Indicators", 1);
      return Note("Indicators " + std::to_string(bytes[0]) + "," + std::to_string(bytes[1]), 1);
    case pagedrv::SOUND:
      if (bytes == nullptr || inSize < 1) return Note("Sound", 1);
      return Note("Sound " + std::to_string(bytes[0]), 1);
    case pagedrv::CUT_MODE_1:
      return Note("Cut 1", 1);
    case pagedrv::CUT_MODE_2:
      return Note("Cut 2", 1);
    case pagedrv::START_PRINT:
      // Counted and not noted, so print starts stay out of the text from Take, as do the status
      // and setup escapes.
      ++startPrints;
      return 1;
    default:
      return Note("Escape " + std::to_string(code) + " " + std::to_string(inSize), 1);
  }
}

int FakePrinter::StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                               int hSrc, const void* bits, const ce::BITMAPINFO* info, ce::UINT usage,
                               ce::DWORD rop) {
  // Reports all rows as drawn without looking at the bits.
  if (record_ == Record::Nothing) return hDest;
  // The address alone tells a band from a picture: a band's bits start exactly kHalfPageBytes into
  // the page memory. Without page memory every image counts as a picture.
  if (render.pPageBits == nullptr || bits != render.pPageBits + kHalfPageBytes) {
    return DrawPicture(xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info, usage, rop);
  }
  // The band as the page memory holds it: image rows 0 … h − 1.
  std::vector<std::vector<std::uint8_t>> rows;
  // The rows are copied, so later drawing in the page memory cannot change a band already kept.
  // The limit stops a taller band from reading past the last page row.
  for (int r = 0; r < std::min(hDest, kPageHeight); ++r) {
    rows.emplace_back(PageRow(r), PageRow(r) + kPageRowBytes);
  }
  bands.push_back(rows);
  return Note("Band " + std::to_string(hDest) + " from " + std::to_string(ySrc), hDest);
}

std::string FakePrinter::Take() {
  std::string taken = log_;
  log_.clear();
  return taken;
}

int FakePrinter::DrawPicture(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                             int hSrc, const void* bits, const ce::BITMAPINFO* info, ce::UINT usage,
                             ce::DWORD rop) {
  struct {
    ce::BITMAPINFOHEADER header;
    ce::RGBQUAD colours[2];
  } page{};
  // The negative height makes the bitmap top-down, so image row r starts at r * kPageRowBytes. At
  // least one row is asked for, as a bitmap of height 0 cannot be made.
  page.header = {sizeof(ce::BITMAPINFOHEADER), kPageWidth, -std::max(hDest, 1), 1, 1, 0, 0, 0, 0, 0, 0};
  ce::HDC dc = ce::CreateCompatibleDC(nullptr);
  void* pixels = nullptr;
  ce::HBITMAP bitmap = ce::CreateDIBSection(dc, reinterpret_cast<const ce::BITMAPINFO*>(&page),
                                            ce::DIB_RGB_COLORS, &pixels, nullptr, 0);
  ce::HGDIOBJ old = ce::SelectObject(dc, bitmap);
  std::memset(pixels, 0xFF, std::size_t(std::max(hDest, 1)) * kPageRowBytes);
  const int drawn =
      ce::StretchDIBits(dc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info, usage, rop);
  // The pixels belong to the bitmap, so the rows have to be copied out before DeleteObject.
  std::vector<std::vector<std::uint8_t>> rows;
  const auto* p = static_cast<const std::uint8_t*>(pixels);
  for (int r = 0; r < hDest; ++r) rows.emplace_back(p + r * kPageRowBytes, p + (r + 1) * kPageRowBytes);
  pictures.push_back(rows);
  // A bitmap still selected into a context cannot be deleted, so the old one goes back first.
  ce::SelectObject(dc, old);
  ce::DeleteObject(bitmap);
  ce::DeleteDC(dc);
  return Note("Picture " + std::to_string(wDest) + "x" + std::to_string(hDest), drawn);
}

// Passes `result` through, which lets each caller note its call and answer in one statement. Two
// calls read as "StartPage; EndPage".
int FakePrinter::Note(const std::string& call, int result) {
  if (record_ == Record::Nothing) return result;
  if (!log_.empty()) log_ += "; ";
  log_ += call;
  return result;
}

}  // namespace spooler::testing
