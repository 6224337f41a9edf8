/*
 * Runs installFonts in the fixture's object store and judges it by its effects: the files copied,
 * the face names GDI enumerates afterwards, and the WM_FONTCHANGE messages a window receives. Each
 * test lays out its folders before the call, because the files present then decide what is copied
 * and which faces appear. Families queries GDI afresh, so counts taken before and after an
 * installation can be compared.
 */
#include "spooler/render/font_installation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/gdi/font_test_support.h"
#include "platform/window/window.h"
#include "platform/window/window_broker.h"
#include "spooler/base/printer_context.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

std::set<std::u16string> Families() {
  std::set<std::u16string> families;
  ce::HDC dc = ce::CreateCompatibleDC(nullptr);
  // The lambda captures nothing, as a GDI callback must be a plain function, so the set travels
  // through the LPARAM. Returning 1 keeps the enumeration going, and the set drops repeated names,
  // so a count is 0 or 1.
  ce::EnumFontFamiliesW(
      dc, nullptr,
      [](const ce::LOGFONTW* font, const ce::TEXTMETRICW*, ce::DWORD, ce::LPARAM data) {
        reinterpret_cast<std::set<std::u16string>*>(data)->insert(font->lfFaceName);
        return 1;
      },
      reinterpret_cast<ce::LPARAM>(&families));
  ce::DeleteDC(dc);
  return families;
}

class FontInstallationTest : public testing::SpoolerTest {
 protected:
  std::string Fonts() const { return root_.ObjectStore() + "/Windows/FONTS"; }
};

TEST_F(FontInstallationTest, FlashFontsAreCopiedOverOlderCopiesAndRegistered) {
  ce::testing::CopyDeviceFonts(root_);  // system fonts in "\Windows\Fonts", the printer fonts in the flash
  std::filesystem::remove(root_.ObjectStore() + "/ResidentFlash/FONTS/v200011_.ttf");
  WriteFile("Windows/Fonts/myCOUR.ttf", "an older copy");
  // This file comes last in kPrinterFontFiles, after the removed one, so its copy shows that the
  // loop goes on past a failure.
  WriteFile("ResidentFlash/FONTS/v100009_.ttf", "not a font at all");
  EXPECT_EQ(Families().count(u"My Courier New"), 0u);

  installFonts();

  EXPECT_TRUE(ReadFile("Windows/Fonts/myCOUR.ttf") == ReadFile("ResidentFlash/FONTS/myCOUR.ttf"));
  EXPECT_EQ(ReadFile("Windows/Fonts/v100009_.ttf"), "not a font at all");
  EXPECT_FALSE(FileExists("Windows/Fonts/v200011_.ttf")) << "a file missing in the flash is skipped";
  EXPECT_EQ(Families().count(u"My Courier New"), 1u);
}

TEST_F(FontInstallationTest, WithoutTheFlashFolderTextStillHasAFace) {
  std::filesystem::create_directories(root_.ObjectStore() + "/Windows/Fonts");
  std::filesystem::copy_file("/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
                             root_.ObjectStore() + "/Windows/Fonts/LiberationMono-Regular.ttf");
  installFonts();
  EXPECT_EQ(Families().count(u"My Courier New"), 0u);

  // The substitution table gives the face's glyphs from Liberation Mono.
  ce::testing::MonoPage page(576, 40);
  ce::testing::DrawPiece(page, ce::testing::Logical(u"My Courier New", 36), u"Text", 0, 0);
  EXPECT_GT(page.BlackCount(), 0);
}

TEST_F(FontInstallationTest, MissingSystemFontFolderIsMade) {
  ce::testing::CopyDeviceFonts(root_);
  // The Windows folder goes too, so both levels must be made: CreateDirectoryW creates one level
  // and fails when the parent is absent.
  std::filesystem::remove_all(root_.ObjectStore() + "/Windows");
  installFonts();
  EXPECT_TRUE(ReadFile("Windows/FONTS/myCOUR.ttf") == ReadFile("ResidentFlash/FONTS/myCOUR.ttf"));
  EXPECT_EQ(Families().count(u"My Courier New"), 1u);
}

// Shared by the window procedure and the test that waits on it. It is not reset, so a second test
// using it would start from the old count.
int fontChanges = 0;

ce::LRESULT CountFontChanges(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) {
  if (message == ce::WM_FONTCHANGE) ++fontChanges;
  return ce::DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(FontInstallationTest, EveryRegistrationIsAnnouncedToTheTopLevelWindows) {
  auto started = ce::host::WindowBroker::Start(root_.Path() + "/run");
  ASSERT_NE(started.broker, nullptr) << started.error;
  ce::testing::CopyDeviceFonts(root_);

  ce::WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &CountFontChanges;
  windowClass.lpszClassName = u"FontListener";
  ASSERT_NE(ce::RegisterClassW(&windowClass), 0);
  ce::HWND window = ce::CreateWindowExW(0, u"FontListener", u"LISTENER", 0, 0, 0, 10, 10, nullptr, nullptr,
                                        nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  installFonts();
  // Four files, four announcements, whether a file was there or not.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ce::MSG message{};
  // PeekMessageW also delivers sent messages, so pumping lets broadcasts reach the window
  // procedure. The deadline turns a lost announcement into a failed check instead of a hang.
  while (fontChanges < 4 && std::chrono::steady_clock::now() < until) {
    while (ce::PeekMessageW(&message, nullptr, 0, 0, ce::PM_REMOVE)) ce::DispatchMessageW(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fontChanges, 4);
  ce::DestroyWindow(window);
}

}  // namespace
}  // namespace spooler
