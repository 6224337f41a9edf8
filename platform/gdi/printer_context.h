// A printer drawing context over the printer-driver interface: the driver
// library's function table, its device and surface, the page it draws into,
// and the document and page calls that drive it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/winddi.h"

namespace ce::gdi {

class PrinterContext final : public DeviceContext {
 public:
  // Loads and enables the driver and its device; nullptr with the last error
  // set when that fails.
  static std::shared_ptr<PrinterContext> Create(LPCWSTR driver, LPCWSTR device, LPCWSTR port,
                                                const DEVMODEW* mode);
  ~PrinterContext() override;

  MonoBitmap Surface() override;
  int DeviceCaps(int index) const override;
  void Release() override;

  int StartDoc(const DOCINFOW* info);
  int EndDoc();
  int AbortDoc();
  int StartPage();
  int EndPage();
  int Escape(int code, int inSize, const void* in, int outSize, void* out);

 private:
  template <typename F>
  F Entry(ULONG index) const {
    return reinterpret_cast<F>(table_[index]);
  }
  SURFOBJ* DeviceSurface();
  void Disable();

  PFN table_[DRV_TABLE_SIZE] = {};
  DHPDEV dhpdev_ = nullptr;
  HSURF hsurf_ = nullptr;
  GDIINFO caps_{};
  DEVINFO devInfo_{};
  DEVMODEW mode_{};
  std::u16string port_;
  std::vector<std::uint8_t> page_;
  std::size_t pitch_ = 0;
  SURFOBJ pageObject_{};
  bool docOpen_ = false;
  bool pageOpen_ = false;
};

}  // namespace ce::gdi

namespace ce::host {
// The folder printer driver libraries are loaded from: PLOVEN_BIN, else the
// folder of the running program. Tests may point it elsewhere.
std::string PrinterDriverFolder();
void SetPrinterDriverFolder(const std::string& folder);
}  // namespace ce::host
