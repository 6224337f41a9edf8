// The one stand-in for the graphics system's printer context, for the
// spooler's tests, benchmarks and fuzz target. It installs itself as
// shared.dcPrinter for its lifetime, succeeds at every call, fills every
// answer buffer (GET_STATUS from a script, by default a closed lid with
// paper) and, unless made with Record::Nothing, writes down every call as a
// short text and keeps the rows of each band and picture it is handed.
//
// Make it after the page memory: the page memory made while the fake is the
// printer is compatible with no real drawing context, and draws no text.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "spooler/base/printer_context.h"

namespace spooler::testing {

class FakePrinter : public PrinterDC {
 public:
  // Sensor byte of a closed lid with paper.
  static constexpr std::uint8_t kReady = pagedrv::STATUS_LID_CLOSED;

  // What the printer keeps of what it is given: the calls, the bands and
  // the pictures (tests); or nothing (benchmarks and the fuzz target, which
  // print without end).
  enum class Record { Everything, Nothing };

  explicit FakePrinter(Record record = Record::Everything);
  ~FakePrinter() override;
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  void Detach() { hdc_ = nullptr; }

  int StartDoc(const ce::DOCINFOW*) override;
  int StartPage() override { return Note("StartPage", startPageResult); }
  int EndPage() override { return Note("EndPage", endPageResult); }
  int EndDoc() override { return Note("EndDoc", 1); }
  int AbortDoc() override { return Note("AbortDoc", 1); }
  ce::UINT SetTextAlign(ce::UINT) override { return 0; }
  int ExtEscape(int code, int inSize, const void* in, int outSize, void* out) override;
  int StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                    const void* bits, const ce::BITMAPINFO* info, ce::UINT usage, ce::DWORD rop) override;

  // The calls since the last Take, joined with "; ".
  std::string Take();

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
                  const void* bits, const ce::BITMAPINFO* info, ce::UINT usage, ce::DWORD rop);
  int Note(const std::string& call, int result);

  const Record record_;
  std::string log_;
  PrinterDC* previous_ = nullptr;
};

}  // namespace spooler::testing
