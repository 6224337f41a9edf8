// A typical receipt printed into the page memory without the engine: the
// job is interpreted by the text language (interpretJob, with its framing)
// and every piece of text measured, justified and drawn by the text layout.
// The printer context takes the bands and answers "ready"; nothing goes to
// a driver. Goal: at least 200 receipts a second on one core.
//
// Beside it, in the same binary so that both are measured side by side, the
// floor: the same texts in the same faces and sizes drawn by a minimal
// renderer straight on FreeType (glyphs rendered once, then blitted a byte
// at a time into a one-bit page). Goal: the receipt within 4x the floor's
// CPU.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/gdi/font_catalog.h"
#include "platform/gdi/font_test_support.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/render/font_installation.h"
#include "spooler/render/job_context.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/job_trace_recorder.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_conversion.h"
#include "spooler/render/text_face.h"
#include "spooler/testing/fake_printer.h"

namespace {

using spooler::testing::FakePrinter;

// 40 lines: a centred bold double-height head, Russian item lines in code
// page 866 (the job uses escape sequences), prices, a right-aligned total,
// underlined and condensed lines.
std::string Receipt() {
  const std::string esc = "\x1b";
  std::string job;
  job += esc + "(A3" + esc + "E" + esc + "w1" + "PLOVEN-600" + esc + "w0" + esc + "F\n";
  job += "\x8c\xa0\xa3\xa0\xa7\xa8\xad \xfc 17\n";  // "Магазин № 17"
  job += esc + "(A0" + "\x97\xa5\xaa 000123   18.12.2026 12:00\n";
  for (int i = 0; i < 28; ++i) {
    job += (i % 2 ? "\x95\xab\xa5\xa1 \xa1\xa5\xab\xeb\xa9    "
                  : "\x8c\xae\xab\xae\xaa\xae 3,2%   ");  // Хлеб белый / Молоко
    job += std::to_string(10 + i) + ",50 x 2\n";
  }
  job += esc + "-1" + "\x88\x92\x8e\x83\x8e" + esc + "-0\n";  // ИТОГО
  job += esc + "(A2" + esc + "E" + "1234,56\n" + esc + "F" + esc + "(A0";
  job +=
      "\x0f"
      "Condensed footer text, cashier 7\n"
      "\x12";
  job += esc + "(A3" + "\x91\xaf\xa0\xe1\xa8\xa1\xae!\n" + esc + "(A0";  // Спасибо!
  job += "www.example.test\n";
  job += esc + "4" + "italic line" + esc + "5\n";
  job += esc + "W1" + "WIDE" + esc + "W0\n";
  job += "\n\n";
  return job;
}

struct Device {
  Device() {
    ce::testing::CopyDeviceFonts(root);
    spooler::Settings.Reset();
    spooler::shared.Reset();
    spooler::CreatePageSurface();  // before the printer: a plain memory context
    spooler::installFonts();
    printer.emplace(FakePrinter::Record::Nothing);
  }
  ce::testing::TempDeviceRoot root;
  std::optional<FakePrinter> printer;
};

void PrintJob(const std::string& job) {
  spooler::beginJob(spooler::render.jobContext, static_cast<unsigned>(job.size()));
  std::memcpy(spooler::render.jobContext.data, job.data(), job.size());
  spooler::interpretJob(spooler::render.jobContext);
  spooler::endJob(spooler::render.jobContext);
}

void BM_ReceiptInterpretedAndDrawn(benchmark::State& state) {
  static Device device;
  const std::string job = Receipt();
  for (auto _ : state) PrintJob(job);
  state.SetItemsProcessed(state.iterations());
  state.counters["receipts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiptInterpretedAndDrawn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same receipt with the job trace the device writes for its console:
// every step recorded and the JSON written to a file per job.
void BM_ReceiptTraced(benchmark::State& state) {
  static Device device;
  const std::string job = Receipt();
  const std::string path = device.root.Path() + "/trace.json";
  spooler::JobTraceRecorder recorder([&](const std::string& trace, std::int64_t) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(trace.data(), 1, trace.size(), file);
    std::fclose(file);
  });
  spooler::render.pJobObserver = &recorder;
  for (auto _ : state) PrintJob(job);
  spooler::render.pJobObserver = nullptr;
  state.SetItemsProcessed(state.iterations());
  state.counters["receipts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiptTraced)->Unit(benchmark::kMillisecond)->UseRealTime();

// The settings file after a band: the printed total written (its digits in
// place), against the whole file written beside and renamed over it.
void BM_PrintedTotalAfterABand(benchmark::State& state) {
  static Device device;
  spooler::WriteSettings();
  for (auto _ : state) {
    ++spooler::Settings.sumLen;
    spooler::WritePrintedTotal();
  }
}
BENCHMARK(BM_PrintedTotalAfterABand)->Unit(benchmark::kMicrosecond);

void BM_SettingsFileWrittenWhole(benchmark::State& state) {
  static Device device;
  for (auto _ : state) {
    ++spooler::Settings.sumLen;
    spooler::WriteSettings();
  }
}
BENCHMARK(BM_SettingsFileWrittenWhole)->Unit(benchmark::kMicrosecond);

// --- the floor ---------------------------------------------------------------

enum class Align { Left, Centre, Right };

// One line of Receipt() as the floor draws it: its attributes (the face and
// size come from them as the text layout makes them), where it stands, and
// its text in code page 866.
struct FloorLine {
  spooler::TextAttributes attributes;
  Align align;
  std::string text;
};

std::vector<FloorLine> FloorLines() {
  auto with = [](auto change) {
    spooler::TextAttributes a;
    change(a);
    return a;
  };
  const spooler::TextAttributes plain;
  std::vector<FloorLine> lines;
  lines.push_back({with([](auto& a) { a.bold = 1, a.doubleHeight = 1; }), Align::Centre, "PLOVEN-600"});
  lines.push_back({plain, Align::Centre, "\x8c\xa0\xa3\xa0\xa7\xa8\xad \xfc 17"});
  lines.push_back({plain, Align::Left, "\x97\xa5\xaa 000123   18.12.2026 12:00"});
  for (int i = 0; i < 28; ++i) {
    std::string line =
        i % 2 ? "\x95\xab\xa5\xa1 \xa1\xa5\xab\xeb\xa9    " : "\x8c\xae\xab\xae\xaa\xae 3,2%   ";
    lines.push_back({plain, Align::Left, line + std::to_string(10 + i) + ",50 x 2"});
  }
  lines.push_back({with([](auto& a) { a.underline = 1; }), Align::Left, "\x88\x92\x8e\x83\x8e"});
  lines.push_back({with([](auto& a) { a.bold = 1; }), Align::Right, "1234,56"});
  lines.push_back({with([](auto& a) { a.condensed = 1; }), Align::Left, "Condensed footer text, cashier 7"});
  lines.push_back({plain, Align::Centre, "\x91\xaf\xa0\xe1\xa8\xa1\xae!"});
  lines.push_back({plain, Align::Left, "www.example.test"});
  lines.push_back({with([](auto& a) { a.italic = 1; }), Align::Left, "italic line"});
  lines.push_back({with([](auto& a) { a.doubleWidth = 1; }), Align::Left, "WIDE"});
  return lines;
}

struct FloorGlyph {
  int left = 0, top = 0, width = 0, rows = 0, pitch = 0, advance = 0;
  std::vector<std::uint8_t> bits;
};

// A face at one size with the glyphs of all 256 bytes of code page 866,
// rendered by FreeType before the clock runs. A cell height (as the text
// layout asks for) is sized as the device's fonts are: the em scaled so that
// win ascent + descent make the cell; missing bold and italic are made from
// the outline.
struct FloorFont {
  int ascent = 0;
  int lineRows = 0;
  int underlineRows = 1;
  int underlineOffset = 1;
  std::array<FloorGlyph, 256> glyphs;
};

FloorFont MakeFloorFont(FT_Library library, const spooler::TextAttributes& attributes) {
  const ce::LOGFONTW logical = spooler::LogicalFont(attributes);
  const bool bold = logical.lfWeight >= 600;
  ce::gdi::FaceChoice choice;
  {
    std::lock_guard lock(ce::gdi::FontLock());
    choice = ce::gdi::FontCatalog::Current().Match(logical.lfFaceName, bold, logical.lfItalic != 0,
                                                   logical.lfPitchAndFamily);
  }
  std::string hostPath;
  ce::host::HostPathOf(choice.face->DevicePath(), &hostPath);
  FT_Face face = nullptr;
  if (FT_New_Face(library, hostPath.c_str(), 0, &face) != 0) std::abort();
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const long cellUnits = os2->usWinAscent + os2->usWinDescent;
  const int cell = logical.lfHeight;
  const int ppem = static_cast<int>(std::lround(double(cell) * face->units_per_EM / cellUnits));
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
  const int embolden = choice.syntheticBold ? std::max(1, (ppem + 16) / 32) : 0;

  FloorFont font;
  font.ascent = static_cast<int>(std::lround(double(cell) * os2->usWinAscent / cellUnits));
  font.lineRows = cell;
  font.underlineRows =
      std::max(1, int(std::lround(double(face->underline_thickness) * ppem / face->units_per_EM)));
  font.underlineOffset =
      std::max(1, int(std::lround(double(-face->underline_position) * ppem / face->units_per_EM)));
  for (int byte = 1; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    const std::u16string wide = spooler::ConvertPiece(&b, 1, true);
    if (FT_Load_Char(face, wide.empty() ? u'?' : wide[0], FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0)
      continue;
    FT_GlyphSlot slot = face->glyph;
    FT_Pos advance = slot->advance.x;
    if (embolden > 0) {
      FT_Outline_Embolden(&slot->outline, embolden * 64);
      advance += embolden * 64;
    }
    if (choice.syntheticItalic) {
      FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
      FT_Outline_Transform(&slot->outline, &shear);
    }
    FT_Render_Glyph(slot, FT_RENDER_MODE_MONO);
    FloorGlyph& g = font.glyphs[b];
    g.advance = static_cast<int>((advance + 32) >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(slot->bitmap.width);
    g.rows = static_cast<int>(slot->bitmap.rows);
    g.pitch = (g.width + 7) / 8;
    for (int y = 0; y < g.rows; ++y) {
      const unsigned char* row = slot->bitmap.buffer + y * slot->bitmap.pitch;
      g.bits.insert(g.bits.end(), row, row + g.pitch);
    }
  }
  FT_Done_Face(face);
  return font;
}

class Floor {
 public:
  Floor() {
    FT_Init_FreeType(&library_);
    for (const FloorLine& line : lines_) {
      fonts_.push_back(MakeFloorFont(library_, line.attributes));
      rows_ += fonts_.back().lineRows;
    }
    page_.assign(static_cast<std::size_t>(rows_) * kPitch, 0xFF);
  }
  ~Floor() { FT_Done_FreeType(library_); }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // The receipt's lines into a white page: black glyphs, a byte of the
  // page at a time, and the underline.
  void Draw() {
    std::memset(page_.data(), 0xFF, page_.size());
    int lineTop = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const FloorFont& font = fonts_[i];
      const std::string& text = lines_[i].text;
      int width = 0;
      for (unsigned char c : text) width += font.glyphs[c].advance;
      const Align align = lines_[i].align;
      int pen = align == Align::Left ? 0 : align == Align::Right ? kWidth - width : (kWidth - width) / 2;
      const int baseline = lineTop + font.ascent;
      for (unsigned char c : text) {
        Blit(font.glyphs[c], pen, baseline);
        pen += font.glyphs[c].advance;
      }
      if (lines_[i].attributes.underline) {
        for (int r = 0; r < font.underlineRows; ++r) {
          std::uint8_t* row = page_.data() + std::size_t(baseline + font.underlineOffset + r) * kPitch;
          std::memset(row, 0x00, static_cast<std::size_t>(std::min(width, kWidth) / 8));
        }
      }
      lineTop += font.lineRows;
    }
    benchmark::DoNotOptimize(page_.data());
    benchmark::ClobberMemory();
  }

  std::size_t Glyphs() const {
    std::size_t n = 0;
    for (const FloorLine& line : lines_) n += line.text.size();
    return n;
  }

 private:
  static constexpr int kWidth = 576;
  static constexpr int kPitch = kWidth / 8;

  void Blit(const FloorGlyph& g, int x, int baseline) {
    const int left = x + g.left;
    const int top = baseline - g.top;
    if (left < 0 || left + g.width > kWidth || top < 0 || top + g.rows > rows_) return;
    const int shift = left & 7;
    for (int y = 0; y < g.rows; ++y) {
      std::uint8_t* row = page_.data() + std::size_t(top + y) * kPitch + (left >> 3);
      const std::uint8_t* bits = g.bits.data() + std::size_t(y) * g.pitch;
      for (int b = 0; b < g.pitch; ++b) {
        row[b] &= static_cast<std::uint8_t>(~(bits[b] >> shift));
        if (shift != 0 && (left >> 3) + b + 1 < kPitch) {
          row[b + 1] &= static_cast<std::uint8_t>(~(bits[b] << (8 - shift)));
        }
      }
    }
  }

  FT_Library library_ = nullptr;
  const std::vector<FloorLine> lines_ = FloorLines();
  std::vector<FloorFont> fonts_;
  std::vector<std::uint8_t> page_;
  int rows_ = 0;
};

void BM_FreeTypeFloorOfTheReceipt(benchmark::State& state) {
  static Device device;
  static Floor floor;
  for (auto _ : state) floor.Draw();
  state.SetItemsProcessed(state.iterations());
  state.counters["glyphs"] = double(floor.Glyphs());
  state.counters["receipts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FreeTypeFloorOfTheReceipt)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
