// The text renderer's cost per piece of text: the spooler creates a font,
// selects it, reads its metrics, measures and draws a short piece into the
// one-bit page, then deletes the font again, for every piece.
#include <benchmark/benchmark.h>

#include "platform/gdi/font_test_support.h"
#include "platform/kernel/device_root.h"

namespace {

using ce::testing::Logical;

struct Device {
  Device() { ce::testing::CopyDeviceFonts(root); }
  ce::testing::TempDeviceRoot root;
};

Device& TheDevice() {
  static Device device;
  return device;
}

void PieceOfText(benchmark::State& state, const ce::LOGFONTW& logical) {
  TheDevice();
  ce::testing::MonoPage page(576, 1152);
  ce::AddFontResourceW(u"\\ResidentFlash\\FONTS\\myCOUR.ttf");
  const std::u16string text = u"Total      12,50 EUR";
  for (auto _ : state) {
    ce::HFONT font = ce::CreateFontIndirectW(&logical);
    ce::HGDIOBJ old = ce::SelectObject(page.Dc(), font);
    ce::SetBkMode(page.Dc(), ce::TRANSPARENT);
    ce::SetTextAlign(page.Dc(), 0);
    ce::TEXTMETRICW metrics{};
    ce::GetTextMetricsW(page.Dc(), &metrics);
    ce::SIZE size{};
    ce::GetTextExtentExPointW(page.Dc(), text.c_str(), static_cast<int>(text.size()), 0, nullptr, nullptr,
                              &size);
    const ce::RECT rect{0, 100, 576, 120};
    ce::ExtTextOutW(page.Dc(), 0, 100, 0, &rect, text.c_str(), static_cast<ce::UINT>(text.size()), nullptr);
    ce::SelectObject(page.Dc(), old);
    ce::DeleteObject(font);
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MyCourierNewPiece(benchmark::State& state) { PieceOfText(state, Logical(u"My Courier New", 36)); }
void BM_BoldItalicPiece(benchmark::State& state) {
  PieceOfText(state, Logical(u"My Courier New", 44, 700, true));
}
void BM_TahomaPiece(benchmark::State& state) { PieceOfText(state, Logical(u"Tahoma", 32)); }

// A size never drawn before: the face's glyphs are made at the new size.
void BM_NewSizeEachTime(benchmark::State& state) {
  TheDevice();
  ce::testing::MonoPage page(576, 200);
  int height = 10;
  for (auto _ : state) {
    ce::LOGFONTW logical = Logical(u"Times New Roman", height);
    height = height >= 400 ? 10 : height + 1;
    ce::HFONT font = ce::CreateFontIndirectW(&logical);
    ce::HGDIOBJ old = ce::SelectObject(page.Dc(), font);
    ce::ExtTextOutW(page.Dc(), 0, 0, 0, nullptr, u"Abc", 3, nullptr);
    ce::SelectObject(page.Dc(), old);
    ce::DeleteObject(font);
  }
}

// The first font of a process: the system fonts are read and the
// substitution table is taken from the registry.
void BM_FirstFontOfAProcess(benchmark::State& state) {
  Device& device = TheDevice();
  const ce::LOGFONTW logical = Logical(u"Tahoma", 20);
  for (auto _ : state) {
    ce::host::SetDeviceRoot(device.root.Path());  // a new device root: the catalog is made afresh
    ce::DeleteObject(ce::CreateFontIndirectW(&logical));
  }
}

}  // namespace

BENCHMARK(BM_FirstFontOfAProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyCourierNewPiece);
BENCHMARK(BM_BoldItalicPiece);
BENCHMARK(BM_TahomaPiece);
BENCHMARK(BM_NewSizeEachTime);
BENCHMARK_MAIN();
