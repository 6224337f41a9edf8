// The renderer against a running device: the same job sent to ploven-device
// over its raw print port and printed by ploven-render gives the same
// paper, dot for dot. A running device is not held while its spooler works
// (ploven-render is), so on a loaded host the engine can wait for a band and
// ramp the motor down; the shade of a dot follows the burn time of its step,
// and may then differ by a grey level or two. The dots themselves do not:
// they are compared at mid-grey. Two renders (below) give the same dots and
// shades within two grey levels: on a loaded host a render's bands can
// differ in shade by a level too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/boot/running_device.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct Image {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> grey;
};

Image ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image image;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_GRAY;
  image.grey.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.grey.data(), 0, nullptr)) return Image{};
  image.width = png.width;
  image.height = png.height;
  return image;
}

// Black where a dot was burned, as a reader sees the paper.
std::vector<bool> Dots(const Image& image) {
  std::vector<bool> dots(image.grey.size());
  for (std::size_t i = 0; i < dots.size(); ++i) dots[i] = image.grey[i] < 128;
  return dots;
}

// The largest difference of grey between two images of one size (255 when
// their sizes differ).
int LargestShadeDifference(const Image& a, const Image& b) {
  if (a.grey.size() != b.grey.size()) return 255;
  int largest = 0;
  for (std::size_t i = 0; i < a.grey.size(); ++i)
    largest = std::max(largest, std::abs(a.grey[i] - b.grey[i]));
  return largest;
}

std::vector<fs::path> Pieces(const std::string& folder) {
  std::vector<fs::path> pieces;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" && name[0] != '.' && name != "roll.png")
      pieces.push_back(entry.path());
  }
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

class RenderCompareTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RenderCompareTest, RendererGivesTheRunningDevicesPaper) {
  const std::string missing =
      boot_test::MissingPrograms({"ploven-device", "KSpooler", "wd_k", "ploven-render"});
  if (!missing.empty()) FAIL() << missing;
  const std::string& job = GetParam();

  boot_test::RunningDevice device;
  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(device.WaitForStart(1));
  ASSERT_TRUE(boot_test::SendToPort(9100 + device.portOffset(), job));
  const std::string paper = device.root() + "/paper";
  // The job is printed when the paper motor has moved and then stood still
  // for two looks a second apart; shutting down writes the paper left on
  // the roll.
  std::string previous;
  boot_test::WaitFor(
      [&] {
        std::string state;
        if (device.Command({"panel", "state"}, &state) != 0) return false;
        std::smatch motor;
        static const std::regex kMotor(R"re("motor":\{"energised":(true|false),"steps":(\d+)\})re");
        if (!std::regex_search(state, motor, kMotor)) return false;
        const std::string now = motor[0].str();
        const bool still = now == previous && motor[1] == "false" && motor[2] != "0";
        previous = now;
        if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(900));
        return still;
      },
      std::chrono::seconds(120), "the paper motor to move and stop");
  ASSERT_EQ(device.Stop(), 0);
  const std::vector<fs::path> devicePieces = Pieces(paper);
  ASSERT_FALSE(devicePieces.empty());

  char pattern[] = "/tmp/ploven-render-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  struct Remover {
    std::string path;
    ~Remover() {
      std::error_code error;
      fs::remove_all(path, error);
    }
  } remover{folder};
  const std::string jobPath = folder + "/job.prn";
  {
    std::FILE* file = std::fopen(jobPath.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(job.data(), 1, job.size(), file);
    std::fclose(file);
  }
  const std::string command =
      boot_test::BinFolder() + "/ploven-render " + jobPath + " " + folder + "/out.png >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  for (std::size_t k = 0; k < devicePieces.size(); ++k) {
    const std::string rendered = folder + (k == 0 ? "/out.png" : "/out-" + std::to_string(k + 1) + ".png");
    const Image expected = ReadPng(devicePieces[k].string());
    const Image actual = ReadPng(rendered);
    ASSERT_GT(expected.width, 0u) << devicePieces[k];
    ASSERT_GT(actual.width, 0u) << rendered;
    EXPECT_EQ(actual.width, expected.width) << "piece " << k + 1;
    EXPECT_EQ(actual.height, expected.height) << "piece " << k + 1;
    EXPECT_TRUE(Dots(actual) == Dots(expected)) << "piece " << k + 1 << " differs";
  }
  EXPECT_FALSE(fs::exists(folder + "/out-" + std::to_string(devicePieces.size() + 1) + ".png"))
      << "the renderer cut more pieces than the device";
}

// The settings file given to the renderer decides the cut: the factory
// settings cut, CUTSHEETFEEDERMODE=0 leaves the paper on the roll.
TEST(RenderSettingsTest, SettingsFileDecidesTheCut) {
  const std::string missing = boot_test::MissingPrograms({"ploven-render"});
  if (!missing.empty()) FAIL() << missing;
  char pattern[] = "/tmp/ploven-render-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  auto write = [](const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  };
  write(folder + "/job.prn", "Receipt\r\n");
  write(folder + "/CFG.ini", "LANG=0\nCUTSHEETFEEDERMODE=0\n");
  auto render = [&](const std::string& extra) {
    const std::string command = boot_test::BinFolder() + "/ploven-render " + folder + "/job.prn " + folder +
                                "/out.png " + extra + " > " + folder + "/said.txt";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return boot_test::ReadFile(folder + "/said.txt");
  };
  EXPECT_NE(render("").find("full-cut"), std::string::npos);
  EXPECT_NE(render("--settings " + folder + "/CFG.ini").find("uncut"), std::string::npos);
  EXPECT_NE(std::system((boot_test::BinFolder() + "/ploven-render --speed 0 a b 2>/dev/null").c_str()), 0);
  std::error_code error;
  fs::remove_all(folder, error);
}

// A plain receipt; text attributes, pitches and justification; a feed and a
// form feed with cut 2 by device commands; code page 866 text after an ESC.
const std::vector<std::string> kJobs = {"Hello receipt\r\nTotal      12.50\r\n\n"s,
                                        "\x1B"
                                        "EBold\x1B"
                                        "F \x1B"
                                        "4Italic\x1B"
                                        "5 \x1B-1Under\x1B-0\n\x1BW1Wide\x1BW0 \x0F"
                                        "Cond\x12\n"
                                        "\x1B(A2Right\n\x1B(A3Centre\n\x1B(A0\x1BMTwelve \x1BgFifteen\n\x1B"
                                        "3\x50Spaced\nlines\n"s,
                                        "\x1B\x1B"
                                        "3"s,
                                        "\x1B\x1B"
                                        "5"s,
                                        "\x1B@\x8F\xE0\xA8\xA2\xA5\xE2 866\n"s};

INSTANTIATE_TEST_SUITE_P(Jobs, RenderCompareTest, ::testing::ValuesIn(kJobs));

// The jobs printed one after another by one --batch run give each job the
// paper its own run gives (which the test above holds to the device's), so a
// job's state does not leak into the next one's paper; shared out among
// three devices, they give the same paper, and the trace keeps the jobs'
// order.
TEST(RenderBatchTest, EachJobOfABatchGetsThePaperOfItsOwnRun) {
  const std::string missing = boot_test::MissingPrograms({"ploven-render"});
  if (!missing.empty()) FAIL() << missing;
  char pattern[] = "/tmp/ploven-render-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::string jobs;
  for (std::size_t k = 0; k < kJobs.size(); ++k) {
    const std::string path = folder + "/job" + std::to_string(k) + ".prn";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(kJobs[k].data(), 1, kJobs[k].size(), file);
    std::fclose(file);
    jobs += " " + path;
  }
  const std::string render = boot_test::BinFolder() + "/ploven-render ";
  const std::string batch = render + "--batch " + folder + "/batch" + jobs + " >/dev/null";
  ASSERT_EQ(std::system(batch.c_str()), 0) << batch;
  const std::string shared = render + "--batch " + folder + "/shared --workers 3 --trace " + folder +
                             "/trace.json" + jobs + " >/dev/null";
  ASSERT_EQ(std::system(shared.c_str()), 0) << shared;
  const std::string trace = boot_test::ReadFile(folder + "/trace.json");
  std::size_t at = 0;
  for (std::size_t k = 0; k < kJobs.size(); ++k) {
    at = trace.find("\"job\":\"job" + std::to_string(k) + "\"", at);
    EXPECT_NE(at, std::string::npos) << "job " << k << " missing or out of order in " << trace;
  }
  for (std::size_t k = 0; k < kJobs.size(); ++k) {
    SCOPED_TRACE("job " + std::to_string(k));
    const std::string job = "job" + std::to_string(k);
    const std::string single = render + folder + "/" + job + ".prn " + folder + "/" + job + ".png >/dev/null";
    ASSERT_EQ(std::system(single.c_str()), 0) << single;
    for (int piece = 1;; ++piece) {
      const std::string name = job + (piece == 1 ? "" : "-" + std::to_string(piece)) + ".png";
      const bool inBatch = fs::exists(folder + "/batch/" + name);
      ASSERT_EQ(inBatch, fs::exists(folder + "/" + name)) << name;
      ASSERT_EQ(inBatch, fs::exists(folder + "/shared/" + name)) << name;
      if (!inBatch) break;
      const Image expected = ReadPng(folder + "/" + name);
      ASSERT_GT(expected.width, 0u) << name;
      for (const char* run : {"/batch/", "/shared/"}) {
        const Image actual = ReadPng(folder + run + name);
        EXPECT_EQ(actual.height, expected.height) << run << name;
        EXPECT_TRUE(Dots(actual) == Dots(expected)) << run << name << " differs";
        EXPECT_LE(LargestShadeDifference(actual, expected), 2) << run << name;
      }
    }
  }
  std::error_code error;
  fs::remove_all(folder, error);
}

}  // namespace
