// The device the fuzz targets and the benchmarks run on: a device
// root of their own, the page memory, and a printer that accepts every page
// and answers the status of a closed lid with paper, drawing nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "platform/kernel/device_root.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings.h"
#include "spooler/program/upcalls.h"
#include "spooler/render/page_surface.h"

namespace spooler::testing {

class ReadyPrinter : public PrinterDC {
 public:
  ReadyPrinter() { hdc_ = reinterpret_cast<ce::HDC>(0xF022); }
  int StartDoc(const ce::DOCINFOW*) override { return 1; }
  int StartPage() override { return 1; }
  int EndPage() override { return 1; }
  int EndDoc() override { return 1; }
  int AbortDoc() override { return 1; }
  ce::UINT SetTextAlign(ce::UINT) override { return 0; }
  int ExtEscape(int code, int, const void*, int outSize, void* out) override {
    if (out != nullptr && outSize > 0) std::memset(out, 0, static_cast<std::size_t>(outSize));
    if (code == pagedrv::GET_STATUS && outSize >= 3)
      static_cast<std::uint8_t*>(out)[2] = pagedrv::STATUS_LID_CLOSED;
    return 1;
  }
  int StretchDIBits(int, int, int, int hDest, int, int, int, int, const void*, const ce::BITMAPINFO*,
                    ce::UINT, ce::DWORD) override {
    return hDest;
  }
};

// Makes the device once: a temporary root, the upcalls, the page memory
// (compatible with no printer: a context compatible with the stand-in
// printer's handle could not be made, and then no text would be drawn) and
// the ready printer as dcPrinter.
inline void SetUpDevice() {
  char pattern[] = "/tmp/ploven-fuzz-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) std::abort();
  std::filesystem::create_directories(std::string(root) + "/objstore/ResidentFlash/KSPOOL/OUT");
  ce::host::SetDeviceRoot(root);
  RegisterUpcalls();
  CreatePageSurface();
  static ReadyPrinter printer;
  shared.dcPrinter = &printer;
  Settings.beepsBefore = Settings.beepsAfter = 0;
}

}  // namespace spooler::testing
