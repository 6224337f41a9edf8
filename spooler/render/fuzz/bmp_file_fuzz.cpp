// libFuzzer target: any byte string as a logo or key-image file. It is
// checked, read in pages of 576 rows cut to the head, and drawn through the
// graphics system's conversion onto a one-bit page, as the printer would get
// it. Every header that gets through must describe rows that lie inside the
// file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "spooler/render/bmp_file.h"

namespace {

struct Page {
  Page() {
    struct {
      ce::BITMAPINFOHEADER header;
      ce::RGBQUAD colours[2];
    } info{};
    info.header = {sizeof(ce::BITMAPINFOHEADER), 576, -576, 1, 1, 0, 0, 0, 0, 0, 0};
    dc = ce::CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap = ce::CreateDIBSection(dc, reinterpret_cast<const ce::BITMAPINFO*>(&info), ce::DIB_RGB_COLORS,
                                  &bits, nullptr, 0);
    ce::SelectObject(dc, bitmap);
  }
  ce::HDC dc = nullptr;
  ce::HBITMAP bitmap = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Page page;
  for (auto signature : {spooler::BmpFile::Signature::Required, spooler::BmpFile::Signature::Ignored}) {
    std::unique_ptr<spooler::BmpFile> file;
    std::string why;
    const auto status =
        spooler::BmpFile::FromBytes(std::vector<std::uint8_t>(data, data + size), signature, &file, &why);
    if (status != spooler::BmpFile::Status::Ok) continue;
    // At most 8 pages, so that a tall picture does not make one input slow.
    for (int top = 0; top < file->Height() && top < 8 * 576; top += 576) {
      spooler::BmpRows rows;
      if (!file->ReadRows(top, 576, 576, &rows)) __builtin_trap();  // the check let through a lie
      ce::StretchDIBits(page.dc, 0, 0, rows.width, rows.rows, 0, 0, rows.width, rows.rows, rows.bits.data(),
                        reinterpret_cast<const ce::BITMAPINFO*>(rows.info.data()), ce::DIB_RGB_COLORS,
                        ce::SRCCOPY);
    }
  }
  return 0;
}
