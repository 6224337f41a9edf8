#include "spooler/render/font_installation.h"

#include <string>

#include "platform/fs/fs.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "spooler/base/printer_context.h"

namespace spooler {

namespace {

constexpr const char16_t* kFlashFonts = u"\\ResidentFlash\\FONTS\\";
constexpr const char16_t* kWindows = u"\\Windows";
constexpr const char16_t* kSystemFonts = u"\\Windows\\FONTS";

int CountFamily(const ce::LOGFONTW*, const ce::TEXTMETRICW*, ce::DWORD, ce::LPARAM data) {
  ++*reinterpret_cast<int*>(data);
  return 1;
}

}  // namespace

void installFonts() {
  // The font folder belongs to the system; it is made when a fresh object
  // store lacks it, so that the copies have somewhere to go.
  if (ce::GetFileAttributesW(kSystemFonts) == ce::INVALID_FILE_ATTRIBUTES) {
    ce::CreateDirectoryW(kWindows, nullptr);
    ce::CreateDirectoryW(kSystemFonts, nullptr);
  }
  const std::u16string target = std::u16string(kSystemFonts) + u"\\";
  for (const char16_t* file : kPrinterFontFiles) {
    ce::CopyFileW((kFlashFonts + std::u16string(file)).c_str(), (target + file).c_str(), ce::FALSE);
  }
  for (const char16_t* file : kPrinterFontFiles) {
    ce::AddFontResourceW((target + file).c_str());
    ce::SendMessageW(ce::HWND_BROADCAST, ce::WM_FONTCHANGE, 0, 0);
    ce::Sleep(0);
    int families = 0;
    ce::EnumFontFamiliesW(shared.dcPrinter->GetSafeHdc(), nullptr, &CountFamily,
                          reinterpret_cast<ce::LPARAM>(&families));
  }
}

}  // namespace spooler
