// A printer for the spooler's tests: it stands in for the graphics system's
// printer context, writes down every call as a short text, keeps the rows
// of each band it is handed, and answers GET_STATUS from a script.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "spooler/base/printer_context.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"

namespace spooler::testing {

// Puts itself in shared.dcPrinter while it lives and restores the earlier printer when destroyed,
// so nested fakes must go in reverse order of creation. Document and page calls and most escapes
// pass through Note into one log, which Take returns and empties; status reads and print starts
// are only counted. StretchDIBits tells a page band from any other image by the address of its
// bits: a band is copied out of page memory, while a picture is really drawn by the graphics
// system into a bitmap and kept as rows.
class FakePrinter : public PrinterDC {
 public:
  // Sensor byte of a closed lid with paper.
  static constexpr std::uint8_t kReady = pagedrv::STATUS_LID_CLOSED;

  FakePrinter() {
    // The handle doesn't come from the graphics system, so nothing can be drawn on it; DrawPicture
    // makes a device context of its own.
    hdc_ = reinterpret_cast<ce::HDC>(0x5EED);
    previous_ = shared.dcPrinter;
    shared.dcPrinter = this;
  }
  ~FakePrinter() override { shared.dcPrinter = previous_; }
  // A copy would put the earlier printer back a second time when destroyed.
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  void Detach() { hdc_ = nullptr; }

  int StartDoc(const ce::DOCINFOW*) override {
    // The wait comes before the note, so the log shows StartDoc only once the delay is over.
    if (startDocDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(startDocDelayMs));
    return Note("StartDoc", 1);
  }
  // A test sets the result beforehand to play a failing page; the call is logged either way.
  int StartPage() override { return Note("StartPage", startPageResult); }
  int EndPage() override { return Note("EndPage", endPageResult); }
  int EndDoc() override { return Note("EndDoc", 1); }
  int AbortDoc() override { return Note("AbortDoc", 1); }
  ce::UINT SetTextAlign(ce::UINT) override { return 0; }

  int ExtEscape(int code, int inSize, const void* in, int outSize, void* out) override {
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    switch (code) {
      case pagedrv::GET_STATUS: {
        std::uint8_t status[8] = {};
        // The sensors are byte 2 of the reply. With `sensors` holding 0 and then kReady, the first
        // read gives 0, the second kReady, and later ones steadySensors.
        status[2] = sensors.empty() ? steadySensors : sensors.front();
        if (!sensors.empty()) sensors.pop_front();
        // A shorter buffer gets a cut reply: it needs at least 3 bytes to receive the sensors.
        std::memcpy(out, status, std::min<std::size_t>(outSize, sizeof status));
        ++statusReads;
        return 1;
      }
      case pagedrv::GET_SETUP:
        std::memset(out, 0, outSize);
        return 1;
      case pagedrv::SET_SETUP:
        // Reads the sixth byte, so the setup passed in must be at least that long. Until one is
        // sent, burnIndex stays -1.
        burnIndex = bytes[5];
        return 1;
      case pagedrv::SET_PAGE_LENGTH: {
        std::int32_t length = 0;
        // Copied rather than cast, since `in` need not be aligned for a 32-bit value.
        std::memcpy(&length, in, sizeof length);
        return Note("Length " + std::to_string(length), 1);
      }
      case pagedrv::SET_INDICATORS:
        return Note("Indicators " + std::to_string(bytes[0]) + "," + std::to_string(bytes[1]), 1);
      case pagedrv::SOUND:
        return Note("Sound " + std::to_string(bytes[0]), 1);
      case pagedrv::CUT_MODE_1:
        return Note("Cut 1", 1);
      case pagedrv::CUT_MODE_2:
        return Note("Cut 2", 1);
      case pagedrv::START_PRINT:
        ++startPrints;
        return 1;
      default:
        return Note("Escape " + std::to_string(code) + " " + std::to_string(inSize), 1);
    }
  }

  int StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                    const void* bits, const ce::BITMAPINFO* info, ce::UINT usage, ce::DWORD rop) override {
    // The null test comes first because the offset may only be added to a real page address.
    if (render.pPageBits == nullptr || bits != render.pPageBits + kHalfPageBytes) {
      return DrawPicture(xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info, usage, rop);
    }
    // The band as the page memory holds it: image rows 0 … h − 1.
    std::vector<std::vector<std::uint8_t>> rows;
    // Rows are copied, so a band stays as it was handed over even when the page memory is filled
    // again.
    for (int r = 0; r < std::min(hDest, kPageHeight); ++r) {
      rows.emplace_back(PageRow(r), PageRow(r) + kPageRowBytes);
    }
    bands.push_back(rows);
    return Note("Band " + std::to_string(hDest) + " from " + std::to_string(ySrc), hDest);
  }

  // The calls since the last Take, joined with "; ".
  std::string Take() {
    std::string taken = log_;
    // Emptying the log lets each check in a test see only the calls made since the one before.
    log_.clear();
    return taken;
  }

  std::deque<std::uint8_t> sensors;  // answered in turn, then steadySensors
  std::uint8_t steadySensors = kReady;
  int startDocDelayMs = 0;  // a slow printer
  int startPageResult = 1;
  int endPageResult = 1;
  int statusReads = 0;
  int startPrints = 0;
  int burnIndex = -1;
  std::vector<std::vector<std::vector<std::uint8_t>>> bands;
  // Everything else drawn (logos, key image pages): the rows of a white
  // 576-dot page of hDest rows after the graphics system drew it.
  std::vector<std::vector<std::vector<std::uint8_t>>> pictures;

 private:
  int DrawPicture(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const ce::BITMAPINFO* info, ce::UINT usage, ce::DWORD rop) {
    struct {
      ce::BITMAPINFOHEADER header;
      ce::RGBQUAD colours[2];
    } page{};
    // The negative height makes the bitmap top-down, so row 0 in memory is the top row. At least
    // one row is made even when hDest is 0, because a bitmap can't have zero height.
    page.header = {sizeof(ce::BITMAPINFOHEADER), kPageWidth, -std::max(hDest, 1), 1, 1, 0, 0, 0, 0, 0, 0};
    ce::HDC dc = ce::CreateCompatibleDC(nullptr);
    void* pixels = nullptr;
    ce::HBITMAP bitmap = ce::CreateDIBSection(dc, reinterpret_cast<const ce::BITMAPINFO*>(&page),
                                              ce::DIB_RGB_COLORS, &pixels, nullptr, 0);
    ce::HGDIOBJ old = ce::SelectObject(dc, bitmap);
    std::memset(pixels, 0xFF, std::size_t(std::max(hDest, 1)) * kPageRowBytes);
    const int drawn =
        ce::StretchDIBits(dc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info, usage, rop);
    std::vector<std::vector<std::uint8_t>> rows;
    const auto* p = static_cast<const std::uint8_t*>(pixels);
    // Has to run before the bitmap is deleted, since `pixels` belongs to it.
    for (int r = 0; r < hDest; ++r) rows.emplace_back(p + r * kPageRowBytes, p + (r + 1) * kPageRowBytes);
    pictures.push_back(rows);
    // The old bitmap goes back first: one still selected into a device context can't be deleted.
    ce::SelectObject(dc, old);
    ce::DeleteObject(bitmap);
    ce::DeleteDC(dc);
    return Note("Picture " + std::to_string(wDest) + "x" + std::to_string(hDest), drawn);
  }

  // Hands `result` straight back, so an override can log and answer in one statement.
  int Note(const std::string& call, int result) {
    if (!log_.empty()) log_ += "; ";
    log_ += call;
    return result;
  }

  std::string log_;
  PrinterDC* previous_ = nullptr;
};

}  // namespace spooler::testing
