/*
 * Passes printer calls to the graphics system through the attached handle and builds the engine
 * escapes on the virtual ExtEscape. The overloads without a printer argument go to
 * shared.dcPrinter, so an object put in its place receives them as well. openPrinter has to attach
 * a handle before it sends the start-up escapes.
 */
#include "spooler/base/printer_context.h"

#include <cstring>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/settings.h"

namespace spooler {

PrinterDC* GdiPrinter() {
  static PrinterDC gdiPrinter;
  return &gdiPrinter;
}

int PrinterDC::StartDoc(const ce::DOCINFOW* info) { return ce::StartDoc(hdc_, info); }
int PrinterDC::StartPage() { return ce::StartPage(hdc_); }
int PrinterDC::EndPage() { return ce::EndPage(hdc_); }
int PrinterDC::EndDoc() { return ce::EndDoc(hdc_); }
int PrinterDC::AbortDoc() { return ce::AbortDoc(hdc_); }
ce::UINT PrinterDC::SetTextAlign(ce::UINT align) { return ce::SetTextAlign(hdc_, align); }

int PrinterDC::ExtEscape(int code, int inSize, const void* in, int outSize, void* out) {
  return ce::ExtEscape(hdc_, code, inSize, static_cast<ce::LPCSTR>(in), outSize, static_cast<ce::LPSTR>(out));
}

int PrinterDC::StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                             int hSrc, const void* bits, const ce::BITMAPINFO* info, ce::UINT usage,
                             ce::DWORD rop) {
  return ce::StretchDIBits(hdc_, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info, usage, rop);
}

int SendEscape(PrinterDC& printer, int code, const void* in, int inSize) {
  return printer.ExtEscape(code, inSize, in, 0, nullptr);
}

int SendEscape(int code, const void* in, int inSize) {
  return SendEscape(*shared.dcPrinter, code, in, inSize);
}

void SendStartPrint(PrinterDC& printer) { SendEscape(printer, pagedrv::START_PRINT); }

void SendStartPrint() { SendStartPrint(*shared.dcPrinter); }

void SendIndicators(std::uint8_t operation, std::uint8_t mask) {
  const std::uint8_t data[2] = {operation, mask};
  SendEscape(pagedrv::SET_INDICATORS, data, sizeof data);
  SendStartPrint();
}

void SendSound(std::uint8_t tune) {
  SendEscape(pagedrv::SOUND, &tune, 1);
  SendStartPrint();
}

EngineStatus ReadEngineStatus(PrinterDC& printer) {
  // The result of the escape is not looked at: these zeros are what the caller gets when the
  // driver writes nothing, so no sensor bit appears set.
  EngineStatus status{};
  printer.ExtEscape(pagedrv::GET_STATUS, 0, nullptr, static_cast<int>(status.size()), status.data());
  return status;
}

EngineStatus ReadEngineStatus() { return ReadEngineStatus(*shared.dcPrinter); }

void ApplyBrightness(PrinterDC& printer) {
  // The record is read into 16 bytes and 4 zero bytes follow it, as the
  // device's buffer does; only the first 16 go back.
  std::uint8_t setup[20] = {};
  // Reading first keeps the other fields of the driver's record; byte 5 is the one changed.
  printer.ExtEscape(pagedrv::GET_SETUP, 0, nullptr, 16, setup);
  // The cast keeps the low byte: the initial 4 goes out as 4, a setting of -1 as 255.
  setup[5] = static_cast<std::uint8_t>(Settings.brightness);
  std::memset(setup + 16, 0, 4);
  printer.ExtEscape(pagedrv::SET_SETUP, 16, setup, 0, nullptr);
}

void ApplyBrightness() { ApplyBrightness(*shared.dcPrinter); }

int openPrinter() {
  ce::HDC dc = ce::CreateDC(u"pagedrv.dll", nullptr, u"LPT1:", nullptr);
  // Leaving before Attach keeps whatever handle dcPrinter had, and no escape is sent.
  if (dc == nullptr) return -1;
  shared.dcPrinter->Attach(dc);

  SendIndicators(1, 3);
  // SendIndicators has already sent START_PRINT, so the first indicator state stands for this half
  // second before the next command follows.
  ce::Sleep(500);
  SendIndicators(2, 1);
  ApplyBrightness();

  const EngineStatus status = ReadEngineStatus();
  if (status[2] & pagedrv::STATUS_MENU_KEY) {
    // FIXME: set bMenuActive and run the front-panel menu (RunMenu) here
    // once the menu exists; until then the start goes on as without the key.
  }
  ce::Sleep(1);
  SendSound(0);
  ce::Sleep(500);
  return 0;
}

}  // namespace spooler
