// The printer drawing context on "pagedrv.dll" / "LPT1:": the program's one
// device-context object `dcPrinter`, the engine escapes the spooler sends
// through it, and its opening at start-up.
#pragma once

#include <array>
#include <cstdint>

#include "platform/gdi/gdi.h"
#include "spooler/base/shared_state.h"

namespace spooler {

// The device-context object the printer handle is attached to. Its calls
// are the graphics system's; a test puts an object of its own in its place
// (`dcPrinter`) to see what the spooler sends and to script what the engine
// answers. Without an attached handle every call fails (returns 0 or less).
class PrinterDC {
 public:
  virtual ~PrinterDC() = default;

  void Attach(ce::HDC dc) { hdc_ = dc; }
  ce::HDC GetSafeHdc() const { return hdc_; }
  bool IsOpen() const { return hdc_ != nullptr; }

  virtual int StartDoc(const ce::DOCINFOW* info);
  virtual int StartPage();
  virtual int EndPage();
  virtual int EndDoc();
  virtual int AbortDoc();
  virtual ce::UINT SetTextAlign(ce::UINT align);
  virtual int ExtEscape(int code, int inSize, const void* in, int outSize, void* out);
  virtual int StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                            int hSrc, const void* bits, const ce::BITMAPINFO* info, ce::UINT usage,
                            ce::DWORD rop);

 protected:
  ce::HDC hdc_ = nullptr;
};

// The printer of the program is shared.dcPrinter.

// The engine's 8-byte status (GET_STATUS); byte 2 holds the sensors.
using EngineStatus = std::array<std::uint8_t, 8>;

// Sends an engine command with its data; the caller follows it with
// START_PRINT (SendStartPrint) as every engine command must be. Without a
// printer argument these go to dcPrinter.
int SendEscape(PrinterDC& printer, int code, const void* in = nullptr, int inSize = 0);
int SendEscape(int code, const void* in = nullptr, int inSize = 0);
void SendStartPrint(PrinterDC& printer);
void SendStartPrint();
// SET_INDICATORS {operation, mask} then START_PRINT.
void SendIndicators(std::uint8_t operation, std::uint8_t mask);
// SOUND {tune} then START_PRINT.
void SendSound(std::uint8_t tune);
// GET_STATUS; all zero when the driver gives nothing.
EngineStatus ReadEngineStatus(PrinterDC& printer);
EngineStatus ReadEngineStatus();
// GET_SETUP, the burn index from BRIGHTNESS, SET_SETUP (16 bytes).
void ApplyBrightness(PrinterDC& printer);
void ApplyBrightness();

// Creates the printer drawing context, blinks the indicators, sets the burn
// index from the settings, runs the menu when the status says the key is
// held, else beeps once. Returns 0, or −1 when there is no printer.
int openPrinter();

}  // namespace spooler
