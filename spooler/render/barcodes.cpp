#include "spooler/render/barcodes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "spooler/base/event_log.h"
#include "spooler/render/barcode_strings.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_conversion.h"
#include "spooler/render/text_layout.h"

namespace spooler {
namespace {

// ESC ( B nL nH k m s bl bh c data
constexpr unsigned kTypeOffset = 5;
constexpr unsigned kParam1Offset = 6;
constexpr unsigned kParam2Offset = 7;
constexpr unsigned kDataOffset = 11;
constexpr unsigned kFieldsBeforeData = 6;  // k m s bl bh c, counted in n
// The linear types take at most 255 bytes of data.
constexpr std::size_t kLinearDataLimit = 255;

constexpr int kBarcodeFontHeight = 90;
constexpr int kLineCentre = kPageWidth / 2;
constexpr float kRowsPerInch = 384.0f;

int Parameter(std::uint8_t byte) { return byte >= 0x30 ? byte - 0x30 : byte; }

bool IsLinear(int k) { return k != kBarcodePdf417 && k != kBarcodeDataMatrix; }

// The string of a linear type, or why the data make none.
BarcodeString Prepare(int k, std::string_view data) {
  switch (k) {
    case kBarcodeEan13:
      return PrepareEan13(data);
    case kBarcodeEan8:
      return PrepareEan8(data);
    case kBarcodeCode39:
      return PrepareCode39(data);
    case kBarcodeCode128:
      return PrepareCode128(data);
    default: {
      // Any other type: twelve or thirteen digits are an EAN-13, the rest
      // Code 128, both drawn in the drawing context's default font (as
      // text: that font has no bars).
      const bool digits = std::all_of(data.begin(), data.end(), [](char c) { return c >= '0' && c <= '9'; });
      if ((data.size() == 12 || data.size() == 13) && digits) return PrepareEan13(data);
      return PrepareCode128(data);
    }
  }
}

void PutPending(std::string_view bytes) {
  const std::size_t count = std::min(bytes.size(), kPendingTextSize - 1);
  std::memcpy(render.pendingText, bytes.data(), count);
  render.pendingText[count] = 0;
  render.pendingTextCount = static_cast<int>(count);
}

}  // namespace

const char16_t* BarcodeFaceName(int k) {
  switch (k) {
    case kBarcodeEan13:
    case kBarcodeEan8:
      return u"EanBwrP36Tt";
    case kBarcodeCode39:
      return u"C39HrP36DlTt";
    case kBarcodeCode128:
      return u"PrecisionID C128 14 DEMO";
    default:
      return u"";
  }
}

void ReportBarcode(int k, const std::string& reason) {
  WriteLog(kBarcodeLogCode, "ESC ( B k=" + std::to_string(k) + ": " + reason);
}

void printBarcode(JobContext& job, const std::uint8_t* sequence, unsigned count) {
  if (sequence == nullptr || count <= kDataOffset) return;  // no data
  const int k = sequence[kTypeOffset];
  const unsigned n = k >= 0x28 ? sequence[3] + 256u * sequence[4] : sequence[3];
  if (n <= kFieldsBeforeData) return;
  // The job may end inside the data: only the bytes it holds are data.
  const std::size_t given = std::min<std::size_t>(n - kFieldsBeforeData, count - kDataOffset);
  const auto* bytes = reinterpret_cast<const char*>(sequence + kDataOffset);
  // The symbols take the data up to their first zero byte.
  const std::string_view data(bytes, strnlen(bytes, given));
  if (data.empty()) return;

  job.barcodeParam1 = Parameter(sequence[kParam1Offset]);
  job.barcodeParam2 = Parameter(sequence[kParam2Offset]);

  if (IsLinear(k)) {
    const BarcodeString prepared = Prepare(k, data.substr(0, kLinearDataLimit));
    if (!prepared.ok()) {
      ReportBarcode(k, prepared.problem);
      return;
    }
    PutPending(prepared.text);
    drawBarcodeText(job, k);
    return;
  }
  if (data.size() > kPendingTextSize - 1) {
    ReportBarcode(k, std::to_string(data.size()) + " bytes of data, more than the " +
                         std::to_string(kPendingTextSize) + "-byte buffer holds");
    return;
  }
  PutPending(data);
  if (k == kBarcodePdf417)
    drawPdf417(job);
  else
    drawDataMatrix(job);
}

void drawBarcodeText(JobContext& job, int k) {
  if (render.pendingTextCount <= 0) return;
  if (job.pageOpen == 0) startPage(job);
  const int count = std::min(render.pendingTextCount, static_cast<int>(kPendingTextSize) - 1);
  render.pendingTextCount = 0;

  ce::TEXTMETRICW current{};
  ce::GetTextMetricsW(render.hPageDC, &current);
  ce::LOGFONTW logical{};
  logical.lfHeight = kBarcodeFontHeight;
  logical.lfItalic = current.tmItalic;
  logical.lfUnderline = current.tmUnderlined;
  logical.lfStrikeOut = current.tmStruckOut;
  logical.lfCharSet = ce::DEFAULT_CHARSET;
  const std::u16string_view face = BarcodeFaceName(k);
  std::copy(face.begin(), face.end(), logical.lfFaceName);

  const ce::HFONT font = ce::CreateFontIndirectW(&logical);
  const ce::HGDIOBJ previous = font != nullptr ? ce::SelectObject(render.hPageDC, font) : nullptr;
  ce::TEXTMETRICW metrics{};
  ce::GetTextMetricsW(render.hPageDC, &metrics);
  std::u16string text;
  WidenAnsi(render.pendingText, static_cast<std::size_t>(count), text);
  ce::SIZE extent{};
  ce::GetTextExtentExPointW(render.hPageDC, text.data(), static_cast<int>(text.size()), 0, nullptr, nullptr,
                            &extent);

  if (extent.cx > kPageWidth && !face.empty()) {
    // Cut at the paper's edges no scanner could read it. (The other types
    // print text, which is drawn as it stands.)
    ReportBarcode(k, "the symbol is " + std::to_string(extent.cx) + " dots wide, wider than the " +
                         std::to_string(kPageWidth) + "-dot line");
  } else {
    ce::SetBkMode(render.hPageDC, ce::TRANSPARENT);
    job.posX = kLineCentre;
    ce::SetTextAlign(render.hPageDC, ce::TA_CENTER);
    job.lineHeight = static_cast<float>(metrics.tmHeight + metrics.tmExternalLeading) / 576.0f;

    const float h = job.lineSpacing != 0 ? job.lineSpacing + job.lineHeight : job.lineHeight;
    const int rows = static_cast<int>(h * kRowsPerInch) + (k == kBarcodeCode39 ? 8 : 0);
    // The whole cell must fit the band as well: the bars reach further down
    // than the rows the line moves on, and would be cut at the band's end.
    BreakBandIfFull(job, rows, metrics.tmHeight);
    ce::ExtTextOutW(render.hPageDC, job.posX, job.posY, 0, nullptr, text.data(),
                    static_cast<ce::UINT>(text.size()), nullptr);
    MarkTextDrawn(job, metrics.tmHeight);
    job.lineHeight = static_cast<float>(metrics.tmHeight + metrics.tmExternalLeading) / 576.0f;
    job.posX = kLineCentre;
    ce::SetTextAlign(render.hPageDC, 0);
  }
  if (previous != nullptr) ce::SelectObject(render.hPageDC, previous);
  if (font != nullptr) ce::DeleteObject(font);
}

}  // namespace spooler
