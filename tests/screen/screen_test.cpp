// The status screen of a booted device: once the spooler has started, the
// screen saved as a PNG shows the title bar with the version and the ready
// text; an opened lid brings the lid text. Each text is compared pixel for
// pixel with the same text rendered here, in a scratch one-bit context,
// with the fonts the device makes from its system font.
//
// PLOVEN_SCREEN_TEST_OUT=DIR keeps the saved screens in DIR for a look.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/gdi/font_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/device_root.h"
#include "tests/boot/running_device.h"

namespace screen_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boot_test::ReadFile;
using boot_test::RunningDevice;
using boot_test::WaitFor;

constexpr std::uint32_t kGrey = 0xD0D0D0;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlue = 0x0000CC;

// The saved screen: pixels 0xRRGGBB, top row first.
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height ? pixels[y * width + x] : 0xFF000000;
  }
};

bool ReadPng(const std::string& path, ScreenImage* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels.resize(rgb.size() / 3);
  for (std::size_t i = 0; i < out->pixels.size(); ++i)
    out->pixels[i] =
        (std::uint32_t{rgb[3 * i]} << 16) | (std::uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  return true;
}

ce::testing::TextInk Render(const std::u16string& text, int heightDelta) {
  return ce::testing::RenderScreenText(text, heightDelta);
}

// Pixels of the text's cell at (x, y) that differ from the rendering (its
// ink in white, the rest in the background); -1 when the rendering has
// hardly any ink (no font found).
int WrongPixels(const ScreenImage& screen, const std::u16string& text, int x, int y, int heightDelta) {
  const ce::testing::TextInk expected = Render(text, heightDelta);
  if (expected.InkCount() < 10) return -1;
  int wrong = 0;
  for (int dy = 0; dy < expected.height; ++dy)
    for (int dx = 0; dx < expected.width; ++dx)
      if (screen.At(x + dx, y + dy) != (expected.ink[dy * expected.width + dx] ? kWhite : kGrey)) ++wrong;
  return wrong;
}

std::u16string StatusCell(const std::u16string& text) { return text + std::u16string(26, u' '); }

class StatusScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = boot_test::MissingPrograms({"ploven-device", "wd_k", "KSpooler"});
    if (!missing.empty()) FAIL() << missing;
    ASSERT_TRUE(device.Start());
    ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
    // The screen and the fonts are the device's.
    ce::host::SetDeviceRoot(device.root());
  }

  // Saves the screen as the host's screen capture does and reads it back.
  ScreenImage Save(const std::string& name) {
    const char* keep = std::getenv("PLOVEN_SCREEN_TEST_OUT");
    const std::string path =
        keep != nullptr ? std::string(keep) + "/" + name + ".png" : device.root() + "/../" + name + ".png";
    ScreenImage image;
    std::string error;
    EXPECT_TRUE(ce::host::SaveScreenPng(path, &error)) << error;
    EXPECT_TRUE(ReadPng(path, &image)) << path;
    return image;
  }

  // Waits until the saved screen shows the title and the status text.
  void ExpectScreen(const std::u16string& title, const std::u16string& status, const std::string& name) {
    ScreenImage image;
    const bool shown = WaitFor(
        [&] {
          image = Save(name);
          return WrongPixels(image, title, 6, 2, 5) == 0 &&
                 WrongPixels(image, StatusCell(status), 8, 28, 0) == 0;
        },
        60s, name);
    ASSERT_TRUE(shown) << "title: " << WrongPixels(image, title, 6, 2, 5)
                       << " wrong pixels, status: " << WrongPixels(image, StatusCell(status), 8, 28, 0)
                       << " wrong pixels\n"
                       << ReadFile(device.root() + "/run/debug.log");
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    // The title bar's outline, and nothing left of the black of a new screen.
    for (int x : {0, 160, 319}) {
      EXPECT_EQ(image.At(x, 0), kBlue);
      EXPECT_EQ(image.At(x, 17), kBlue);
    }
    EXPECT_EQ(image.At(0, 9), kBlue);
    EXPECT_EQ(image.At(160, 18), kGrey);
    EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 0u), 0);
  }

  void Panel(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"panel"};
    args.insert(args.end(), words.begin(), words.end());
    std::string output;
    EXPECT_EQ(device.Command(args, &output), 0) << output;
  }

  RunningDevice device;
};

TEST_F(StatusScreen, ShowsTheRussianTitleAndStatesOfANewDevice) {
  ExpectScreen(u"ПЛОВЕН-600.    Вер.1.50", u"ГОТОВ", "russian-ready");
  Panel({"lid", "open"});
  ExpectScreen(u"ПЛОВЕН-600.    Вер.1.50", u"ОТКРЫТА КРЫШКА !", "russian-lid");
  Panel({"lid", "closed"});
  ExpectScreen(u"ПЛОВЕН-600.    Вер.1.50", u"ГОТОВ", "russian-ready-again");
}

TEST_F(StatusScreen, ShowsTheEnglishTitleAndTheLidTextWithLangZero) {
  // The settings are read at start: change LANG and boot again.
  ASSERT_EQ(device.Stop(), 0) << device.Output();
  const std::string settingsPath = device.ObjectStore("ResidentFlash/CFG.ini");
  const std::string settings =
      std::regex_replace(ReadFile(settingsPath), std::regex("(^|\n)LANG=[^\n]*"), "$1LANG=0");
  ASSERT_NE(settings.find("LANG=0"), std::string::npos) << settings;
  std::ofstream(settingsPath, std::ios::binary | std::ios::trunc) << settings;
  // The log of the first boot must not be taken for the second start.
  fs::remove(device.ObjectStore("KSPOOLER.LOG"));
  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(device.WaitForStart(1)) << device.Output();

  ExpectScreen(u"PLOVEN-600.    Ver.1.50", u"READY", "english-ready");
  Panel({"lid", "open"});
  ExpectScreen(u"PLOVEN-600.    Ver.1.50", u"LID IS OPENED !", "english-lid");
}

}  // namespace
}  // namespace screen_test
